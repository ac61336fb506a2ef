// English starter templates.
#include "store/template/texts.h"

namespace pexa::templates::texts {

// Holds the English starter documents as one constant table of raw string literals; nothing here
// parses or fills them in. Each entry is a complete Markdown document: front matter between two
// `---` lines, a heading built from {{title}}, a general pencil note, then sections mixing fixed
// prose, pencil notes and blank fields. The {{title}} and {{company}} markers are stored verbatim,
// so the text needs substitution after it is read from the table. Entries follow ascending clause
// numbers in `addresses`, from 4.3 to 10.2, and match the Spanish table position by position.
const Table en = {
    R"tpl(---
id: qms-scope
standard: iso9001-2015
doc_type: POL
title: "Scope of the quality management system"
addresses: ["4.3"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This document sets out where the quality management system of {{company}} applies: which products and services, which sites and which parts of the organisation it covers.

## Products and services

> ✎ List the products and services the system covers, in the words your customers would use.

## Sites and organisation

> ✎ Name the sites, departments and outsourced functions that fall within the scope.

## Applicability of requirements

We apply every requirement of the standard that can be applied to our activities. Where one cannot be applied, we say so here and give our reasons.

> ✎ Name any requirement you consider not applicable and explain why this does not affect the conformity of your products and services or the satisfaction of your customers.
)tpl",
    R"tpl(---
id: process-landscape
standard: iso9001-2015
doc_type: SPEC
title: "Process landscape"
addresses: ["4.4"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This document shows the processes {{company}} needs to deliver its products and services, how they connect and who is responsible for each of them.

## Management processes

> ✎ List the processes through which management steers the company, for example strategy, management review and internal audit.

## Core processes

> ✎ List the processes that create value for the customer, from the first enquiry to delivery. Link each one to the document that describes it, for example [Order processing](PRO-001).

## Support processes

> ✎ List the processes that keep the core processes running, such as purchasing, maintenance, IT and human resources.

## Interactions

> ✎ Describe how the processes hand over to one another. You may draw this as a Mermaid diagram in a code block marked `mermaid`.

## Owners and measures

> ✎ For each process, name its owner and the measures that show whether it works. Keep this list in line with the process registry in the company settings.
)tpl",
    R"tpl(---
id: quality-policy
standard: iso9001-2015
doc_type: POL
title: "Quality policy"
addresses: ["5.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

The management of {{company}} sets this policy and stands behind it. We make it known throughout the company and make it available to interested parties on request.

## Our purpose and direction

> ✎ Describe in a few sentences what the company does, for whom, and what quality means in your business.

## Our commitments

We commit to meeting the requirements of our customers and the legal requirements that apply to us, and to improving our quality management system continually.

> ✎ Add the commitments that matter most to you, in your own words.

## Putting the policy into practice

> ✎ Explain how the policy guides your quality objectives and how you make sure everyone knows it, for example at induction and in team meetings.
)tpl",
    R"tpl(---
id: quality-objectives
standard: iso9001-2015
doc_type: SPEC
title: "Quality objectives"
addresses: ["6.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

These are the quality objectives of {{company}} for the current period. They follow from our quality policy, can be measured and are reviewed at least once a year.

## Where our objectives come from

> ✎ Say which commitments of the quality policy, which risks and which opportunities the objectives respond to.

## Objectives

> ✎ Copy the block below once for each objective and number the objectives in sequence.

### Objective 1 —

- **Objective:**
- **Measure and target:**
- **Actions:**
- **Resources needed:**
- **Responsible:**
- **Due by:**
- **How we evaluate the result:**

## Following up

> ✎ State when and by whom progress is reviewed and where the results are recorded.
)tpl",
    R"tpl(---
id: measuring-resources
standard: iso9001-2015
doc_type: REC
title: "Calibration and equipment checks"
addresses: ["7.1.5.1"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

At {{company}} we calibrate or check the equipment whose measurements decide whether our products and services conform. This record lists that equipment and the results of its checks.

## How we keep equipment fit for use

> ✎ Describe how you decide which equipment needs calibration or checking, against which reference, and at what interval.

> ✎ Say what you do when equipment is found out of tolerance, including how you assess the results measured with it since its last good check.

## Equipment

> ✎ Copy the block below once for each piece of equipment.

### Equipment —

- **Identification number:**
- **Location:**
- **Range and required accuracy:**
- **Calibration or check method:**
- **Interval:**
- **Last calibration and result:**
- **Next due:**
- **Certificate or reference:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: competence
standard: iso9001-2015
doc_type: REC
title: "Competence and training records"
addresses: ["7.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This record shows that the people working at {{company}} have the competence their tasks require, and how we close any gaps.

## Competence each role requires

> ✎ For each role, describe the education, training and experience it requires, or refer to the job descriptions where this is set out.

## How we build competence

> ✎ Describe how you plan induction, training and coaching, and how you check that they worked.

## People

> ✎ Copy the block below once for each person.

### Person —

- **Role:**
- **Competence required:**
- **Evidence (education, training, experience):**
- **Training completed and date:**
- **Effectiveness checked by and on:**
- **Next development step:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: operational-control
standard: iso9001-2015
doc_type: REC
title: "Operational records"
addresses: ["8.1"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This record shows that {{company}} carries out its work under controlled conditions and that what we deliver meets its requirements.

## Criteria for our work

> ✎ Describe the criteria for your processes and for accepting products and services, or refer to the documents where they are set.

## Planned changes and outsourced work

> ✎ Explain how you control planned changes to your operations and any work that others carry out on your behalf.

## Orders

> ✎ Copy the block below once for each order.

### Order —

- **Customer:**
- **Product or service:**
- **Requirements and criteria applied:**
- **Carried out by and on:**
- **Inspection result:**
- **Deviations and actions:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: requirements-review
standard: iso9001-2015
doc_type: REC
title: "Review of customer requirements"
addresses: ["8.2.3"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

Before we commit to supply, {{company}} makes sure that the customer's requirements are clear and that we are able to meet them. This record keeps the results of those reviews.

## How we review

> ✎ Describe who reviews which enquiries, orders and contracts, and what is checked: the stated requirements, the intended use, legal requirements and your own.

## Orders

> ✎ Copy the block below once for each order.

### Order —

- **Customer and reference:**
- **Date of review:**
- **Requirements reviewed:**
- **Differences resolved:**
- **Changes to the requirements:**
- **Reviewed by:**
- **Result:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: design-development
standard: iso9001-2015
doc_type: REC
title: "Design and development records"
addresses: ["8.3"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This record shows how {{company}} plans and controls the design and development of its products and services, from the first inputs to the approved result.

## How we run a development project

Every project is planned, reviewed, verified and validated before its result is released. Changes made along the way are recorded together with their reasons and their approval.

## Projects

> ✎ Copy the block below once for each project.

### Project —

- **Planning (stages, responsibilities, schedule):**
- **Inputs (function, performance, legal requirements):**
- **Reviews and results:**
- **Verification and results:**
- **Validation and results:**
- **Outputs:**
- **Changes and their approval:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: external-providers
standard: iso9001-2015
doc_type: REC
title: "Supplier evaluation record"
addresses: ["8.4"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

{{company}} selects and evaluates the suppliers whose products and services become part of what we deliver, and keeps an eye on how they perform. This record keeps the evaluations and what followed from them.

## Criteria

> ✎ Describe your criteria for selecting, evaluating, monitoring and re-evaluating suppliers, such as quality, delivery reliability and price.

## Suppliers

> ✎ Copy the block below once for each supplier.

### Supplier —

- **Products or services supplied:**
- **Date of evaluation:**
- **Result against the criteria:**
- **Overall rating:**
- **Actions agreed:**
- **Next evaluation:**
- **Evaluated by:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: traceability
standard: iso9001-2015
doc_type: REC
title: "Identification and traceability record"
addresses: ["8.5.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

Where traceability matters, {{company}} identifies what it produces and records what lets us trace it back. This record holds that information.

## How we identify outputs

> ✎ Describe how you mark products and services and their inspection status from production to delivery, for example with labels, order numbers or serial numbers.

## Batches

> ✎ Copy the block below once for each batch.

### Batch —

- **Batch or serial number:**
- **Product:**
- **Materials used and their batches:**
- **Date of production:**
- **Inspection status:**
- **Delivered to:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: customer-property
standard: iso9001-2015
doc_type: REC
title: "Customer property record"
addresses: ["8.5.3"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

Customers and suppliers sometimes entrust us with their property: material, tools, equipment, premises, designs or personal data. {{company}} looks after it with care for as long as it is in our hands.

## How we look after it

> ✎ Describe how you identify, check, protect and store such property, and how you tell the owner when something is lost, damaged or found unsuitable.

## Items

> ✎ Copy the block below once for each item.

### Item —

- **Owner:**
- **Description:**
- **Received on and condition:**
- **Where it is kept:**
- **Loss, damage or unsuitability:**
- **Owner informed on:**
- **Returned on:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: change-control
standard: iso9001-2015
doc_type: REC
title: "Change control record"
addresses: ["8.5.6"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

{{company}} reviews and controls changes to production and service delivery so that what we deliver keeps meeting its requirements. This record documents each change.

## How we handle changes

> ✎ Describe who may request a change, who assesses and approves it, and how the people affected are informed.

## Changes

> ✎ Copy the block below once for each change.

### Change —

- **Description:**
- **Reason:**
- **Requested by and on:**
- **Effects assessed:**
- **Approved by and on:**
- **Put into effect on:**
- **Result reviewed:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: product-release
standard: iso9001-2015
doc_type: REC
title: "Product and service release record"
addresses: ["8.6"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

{{company}} releases products and services to the customer only when the planned checks show that their requirements are met, or when an authorised person, and the customer where this applies, has approved otherwise.

## Planned checks

> ✎ Describe the checks that come before release and the acceptance criteria that apply to them.

## Releases

> ✎ Copy the block below once for each batch or order.

### Batch —

- **Product or service:**
- **Checks performed:**
- **Acceptance criteria met:**
- **Released by:**
- **Date of release:**
- **Concession, if any:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: nonconforming-outputs
standard: iso9001-2015
doc_type: REC
title: "Nonconforming outputs record"
addresses: ["8.7"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

When something that {{company}} produces does not meet its requirements, we identify it and keep it under control so that it is not used or delivered by mistake. This record describes each case and the decision taken.

## How we handle nonconforming outputs

> ✎ Describe how you mark and set aside nonconforming outputs and who decides whether they are corrected, held back, returned or released under concession.

## Cases

> ✎ Copy the block below once for each case.

### Case —

- **Found on and by:**
- **Product or service:**
- **What does not conform:**
- **Action taken:**
- **Concession obtained:**
- **Decided by:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: performance-evaluation
standard: iso9001-2015
doc_type: REC
title: "Performance monitoring and evaluation"
addresses: ["9.1"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

{{company}} monitors and measures what tells us whether our processes and products work and whether our customers are satisfied. This record holds the results and our evaluation for each period.

## What we monitor

> ✎ List what you monitor and measure, the methods you use, when it happens and when the results are analysed.

## Periods

> ✎ Copy the block below once for each period.

### Period —

- **Customer satisfaction:**
- **Conformity of products and services:**
- **Process performance:**
- **Progress on quality objectives:**
- **Supplier performance:**
- **Conclusions and improvements:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: internal-audit
standard: iso9001-2015
doc_type: REC
title: "Internal audit report"
addresses: ["9.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This report records one internal audit of our quality management system: what was looked at, what was found and what we agreed to do about it.

## Scope and criteria

> ✎ Name the processes, sites and period covered, and the requirements audited against.

## Auditor and people interviewed

> ✎ Name the auditor and the people interviewed. Auditors do not audit their own work.

## How the audit was carried out

> ✎ Describe the method: interviews, observation on site and the records sampled.

## Findings

> ✎ Record each finding with its evidence, and say whether it is a nonconformity, an observation or an opportunity for improvement.

## What works well

> ✎ Note the practices that work well and are worth keeping.

## Conclusion and follow-up

> ✎ Sum up whether the system meets its requirements and works effectively, and list the corrections and corrective actions agreed, each with an owner and a date.

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: management-review
standard: iso9001-2015
doc_type: REC
title: "Management review record"
addresses: ["9.3"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

At planned intervals the top management of {{company}} reviews the quality management system to make sure it still fits our business, works as intended and supports where we want to go. This record keeps what we looked at and what we decided.

## How we hold the review

> ✎ Describe how often the review takes place, who takes part and what is prepared for it, such as open actions, audit results, customer feedback and performance figures.

## Reviews

> ✎ Copy the block below once for each review.

### Review —

- **Date and participants:**
- **Actions from earlier reviews:**
- **Changes in our situation and surroundings:**
- **Performance and effectiveness:**
- **Resources:**
- **Risks and opportunities:**
- **Opportunities for improvement:**
- **Decisions and actions:**

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
    R"tpl(---
id: corrective-action
standard: iso9001-2015
doc_type: REC
title: "How we handle nonconformities"
addresses: ["10.2"]
---
# {{title}}

> ✎ This is a starter template. Replace every note marked with the pencil by your own content and then delete the note. The document cannot be released while any note remains.

This document describes how {{company}} deals with a nonconformity, whether it comes from a complaint, an audit, a check or our own observation, and how we make sure it does not happen again.

## How a case runs

1. Whoever notices the nonconformity reports it, and it is recorded.
2. We react at once: we contain and correct the problem and deal with its consequences.
3. We look for the cause and check whether similar problems exist elsewhere or could arise.
4. We decide on corrective action in proportion to the effects and carry it out.
5. We check whether the action worked, and update risks, opportunities and the system where needed.

> ✎ Adapt the steps to the way your company works and name who is responsible for each of them.

## Retention

> ✎ State how long these records are kept and where they are stored.
)tpl",
};

}  // namespace pexa::templates::texts
