// Modèles de départ en français.
#include "store/template/texts.h"

namespace pexa::templates::texts {

// Holds the French starter documents as raw string literals, one per table element, each a front
// matter block followed by a Markdown body. The opening "---" sits directly after the raw-string
// parenthesis, so no blank line precedes the front matter. Raw literals keep line breaks and the
// quotes in title and addresses exactly as typed, so indenting the text would change the template
// itself. The {{title}} and {{company}} markers are plain text here; nothing in the table
// substitutes them. Keep the comma after each literal: without it, C++ joins neighbouring strings,
// and two templates would silently become one element.
const Table fr = {
    R"tpl(---
id: qms-scope
standard: iso9001-2015
doc_type: POL
title: "Domaine d'application du système de management de la qualité"
addresses: ["4.3"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Ce document précise où s'applique le système de management de la qualité de {{company}} : quels produits et services, quels sites et quelles parties de l'organisation il couvre.

## Produits et services

> ✎ Énumérez les produits et services couverts par le système, avec les mots qu'emploieraient vos clients.

## Sites et organisation

> ✎ Citez les sites, services et fonctions externalisées compris dans le domaine d'application.

## Applicabilité des exigences

Nous appliquons toutes les exigences de la norme qui peuvent s'appliquer à nos activités. Lorsqu'une exigence ne peut pas s'appliquer, nous l'indiquons ici en expliquant pourquoi.

> ✎ Citez les exigences que vous jugez non applicables et expliquez pourquoi cela ne compromet ni la conformité de vos produits et services ni la satisfaction de vos clients.
)tpl",
    R"tpl(---
id: process-landscape
standard: iso9001-2015
doc_type: SPEC
title: "Cartographie des processus"
addresses: ["4.4"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Ce document présente les processus dont {{company}} a besoin pour fournir ses produits et services, la manière dont ils s'enchaînent et qui en est responsable.

## Processus de management

> ✎ Énumérez les processus par lesquels la direction pilote l'entreprise, par exemple la stratégie, la revue de direction et l'audit interne.

## Processus de réalisation

> ✎ Énumérez les processus qui créent de la valeur pour le client, de la première demande jusqu'à la livraison. Reliez chacun au document qui le décrit, par exemple [Traitement des commandes](PRO-001).

## Processus support

> ✎ Énumérez les processus qui font fonctionner les processus de réalisation, tels que les achats, la maintenance, l'informatique et les ressources humaines.

## Interactions

> ✎ Décrivez comment les processus se passent le relais. Vous pouvez le représenter par un diagramme Mermaid dans un bloc de code marqué `mermaid`.

## Pilotes et indicateurs

> ✎ Pour chaque processus, nommez son pilote et les indicateurs qui montrent s'il fonctionne. Gardez cette liste cohérente avec le registre des processus dans les paramètres de l'entreprise.
)tpl",
    R"tpl(---
id: quality-policy
standard: iso9001-2015
doc_type: POL
title: "Politique qualité"
addresses: ["5.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

La direction de {{company}} définit cette politique et s'engage à la faire vivre. Nous la faisons connaître dans toute l'entreprise et la mettons à la disposition des parties intéressées sur demande.

## Notre raison d'être et notre orientation

> ✎ Décrivez en quelques phrases ce que fait l'entreprise, pour qui, et ce que la qualité signifie dans votre métier.

## Nos engagements

Nous nous engageons à satisfaire les exigences de nos clients ainsi que les exigences légales qui nous sont applicables, et à améliorer en continu notre système de management de la qualité.

> ✎ Ajoutez, avec vos propres mots, les engagements qui comptent le plus pour vous.

## Comment nous faisons vivre la politique

> ✎ Expliquez comment la politique oriente vos objectifs qualité et comment vous vous assurez que chacun la connaît, par exemple lors de l'accueil des nouveaux arrivants et en réunion d'équipe.
)tpl",
    R"tpl(---
id: quality-objectives
standard: iso9001-2015
doc_type: SPEC
title: "Objectifs qualité"
addresses: ["6.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Voici les objectifs qualité de {{company}} pour la période en cours. Ils découlent de notre politique qualité, sont mesurables et sont revus au moins une fois par an.

## D'où viennent nos objectifs

> ✎ Indiquez à quels engagements de la politique qualité, à quels risques et à quelles opportunités répondent les objectifs.

## Objectifs

> ✎ Dupliquez le bloc ci-dessous pour chaque objectif et numérotez les objectifs à la suite.

### Objectif 1 —

- **Objectif :**
- **Indicateur et cible :**
- **Actions :**
- **Ressources nécessaires :**
- **Responsable :**
- **Échéance :**
- **Évaluation du résultat :**

## Suivi

> ✎ Précisez quand et par qui l'avancement est revu et où les résultats sont consignés.
)tpl",
    R"tpl(---
id: measuring-resources
standard: iso9001-2015
doc_type: REC
title: "Étalonnage et moyens de mesure"
addresses: ["7.1.5.1"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Chez {{company}}, nous étalonnons ou vérifions les équipements dont les mesures servent à démontrer la conformité de nos produits et services. Cet enregistrement recense ces équipements et les résultats de leurs contrôles.

## Comment nous maintenons nos équipements aptes à l'emploi

> ✎ Décrivez comment vous déterminez quels équipements doivent être étalonnés ou vérifiés, par rapport à quelle référence et à quelle fréquence.

> ✎ Indiquez ce que vous faites lorsqu'un équipement est hors tolérance, y compris la façon dont vous évaluez les résultats obtenus avec lui depuis son dernier contrôle satisfaisant.

## Équipements

> ✎ Dupliquez le bloc ci-dessous pour chaque équipement.

### Équipement —

- **Numéro d'identification :**
- **Emplacement :**
- **Étendue de mesure et exactitude requise :**
- **Méthode d'étalonnage ou de vérification :**
- **Périodicité :**
- **Dernier étalonnage et résultat :**
- **Prochaine échéance :**
- **Certificat ou référence :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: competence
standard: iso9001-2015
doc_type: REC
title: "Compétences et formations"
addresses: ["7.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Cet enregistrement montre que les personnes qui travaillent chez {{company}} ont les compétences que leurs tâches exigent, et comment nous comblons les écarts.

## Compétences requises par fonction

> ✎ Pour chaque fonction, décrivez la formation initiale, les formations et l'expérience requises, ou renvoyez aux fiches de poste qui les précisent.

## Comment nous développons les compétences

> ✎ Décrivez comment vous planifiez l'intégration, les formations et l'accompagnement, et comment vous vérifiez leur efficacité.

## Personnes

> ✎ Dupliquez le bloc ci-dessous pour chaque personne.

### Personne —

- **Fonction :**
- **Compétences requises :**
- **Preuves (formation initiale, formations, expérience) :**
- **Formation suivie et date :**
- **Efficacité vérifiée par et le :**
- **Prochaine étape de développement :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: operational-control
standard: iso9001-2015
doc_type: REC
title: "Enregistrements de réalisation"
addresses: ["8.1"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Cet enregistrement montre que {{company}} réalise son travail dans des conditions maîtrisées et que ce que nous livrons satisfait aux exigences.

## Critères de notre travail

> ✎ Décrivez les critères applicables à vos processus et à l'acceptation des produits et services, ou renvoyez aux documents qui les fixent.

## Modifications planifiées et activités externalisées

> ✎ Expliquez comment vous maîtrisez les modifications planifiées de vos activités et le travail que d'autres réalisent pour votre compte.

## Commandes

> ✎ Dupliquez le bloc ci-dessous pour chaque commande.

### Commande —

- **Client :**
- **Produit ou service :**
- **Exigences et critères appliqués :**
- **Réalisé par et le :**
- **Résultat du contrôle :**
- **Écarts et actions :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: requirements-review
standard: iso9001-2015
doc_type: REC
title: "Revue des exigences client"
addresses: ["8.2.3"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Avant de nous engager à livrer, {{company}} s'assure que les exigences du client sont claires et que nous sommes en mesure de les satisfaire. Cet enregistrement conserve les résultats de ces revues.

## Comment nous procédons

> ✎ Décrivez qui examine quelles demandes, commandes et contrats, et ce qui est vérifié : les exigences exprimées, l'usage prévu, les exigences légales et les vôtres.

## Commandes

> ✎ Dupliquez le bloc ci-dessous pour chaque commande.

### Commande —

- **Client et référence :**
- **Date de la revue :**
- **Exigences examinées :**
- **Écarts levés :**
- **Modifications des exigences :**
- **Revue faite par :**
- **Résultat :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: design-development
standard: iso9001-2015
doc_type: REC
title: "Enregistrements de conception et développement"
addresses: ["8.3"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Cet enregistrement montre comment {{company}} planifie et maîtrise la conception et le développement de ses produits et services, des premières données d'entrée jusqu'au résultat approuvé.

## Déroulement d'un projet de développement

Chaque projet est planifié, revu, vérifié et validé avant que son résultat ne soit libéré. Les modifications apportées en cours de route sont consignées avec leur justification et leur approbation.

## Projets

> ✎ Dupliquez le bloc ci-dessous pour chaque projet.

### Projet —

- **Planification (étapes, responsabilités, calendrier) :**
- **Données d'entrée (fonction, performances, exigences légales) :**
- **Revues et résultats :**
- **Vérification et résultats :**
- **Validation et résultats :**
- **Éléments de sortie :**
- **Modifications et leur approbation :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: external-providers
standard: iso9001-2015
doc_type: REC
title: "Évaluation des fournisseurs"
addresses: ["8.4"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

{{company}} sélectionne et évalue les fournisseurs dont les produits et services entrent dans ce que nous livrons, et suit leurs performances. Cet enregistrement conserve les évaluations et les suites qui leur ont été données.

## Critères

> ✎ Décrivez vos critères de sélection, d'évaluation, de suivi et de réévaluation des fournisseurs, par exemple la qualité, le respect des délais et le prix.

## Fournisseurs

> ✎ Dupliquez le bloc ci-dessous pour chaque fournisseur.

### Fournisseur —

- **Produits ou services fournis :**
- **Date de l'évaluation :**
- **Résultat au regard des critères :**
- **Appréciation globale :**
- **Actions convenues :**
- **Prochaine évaluation :**
- **Évalué par :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: traceability
standard: iso9001-2015
doc_type: REC
title: "Identification et traçabilité"
addresses: ["8.5.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Lorsque la traçabilité compte, {{company}} identifie ce qu'elle produit et consigne ce qui permet d'en retrouver l'historique. Cet enregistrement rassemble ces informations.

## Comment nous identifions nos produits

> ✎ Décrivez comment vous identifiez les produits et services et leur état de contrôle, de la production à la livraison, par exemple par étiquettes, numéros de commande ou numéros de série.

## Lots

> ✎ Dupliquez le bloc ci-dessous pour chaque lot.

### Lot —

- **Numéro de lot ou de série :**
- **Produit :**
- **Matières utilisées et leurs lots :**
- **Date de fabrication :**
- **État de contrôle :**
- **Livré à :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: customer-property
standard: iso9001-2015
doc_type: REC
title: "Propriété du client"
addresses: ["8.5.3"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Il arrive que des clients ou des fournisseurs nous confient leurs biens : matières, outillages, équipements, locaux, plans ou données personnelles. {{company}} en prend soin tant qu'ils sont entre nos mains.

## Comment nous en prenons soin

> ✎ Décrivez comment vous identifiez, vérifiez, protégez et stockez ces biens, et comment vous informez le propriétaire en cas de perte, de détérioration ou d'inadéquation.

## Biens confiés

> ✎ Dupliquez le bloc ci-dessous pour chaque bien.

### Bien —

- **Propriétaire :**
- **Description :**
- **Reçu le et état :**
- **Lieu de stockage :**
- **Perte, détérioration ou inadéquation :**
- **Propriétaire informé le :**
- **Restitué le :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: change-control
standard: iso9001-2015
doc_type: REC
title: "Maîtrise des modifications"
addresses: ["8.5.6"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

{{company}} examine et maîtrise les modifications apportées à la production et à la prestation de services, afin que ce que nous livrons reste conforme aux exigences. Cet enregistrement documente chaque modification.

## Comment nous traitons les modifications

> ✎ Décrivez qui peut demander une modification, qui l'évalue et l'approuve, et comment les personnes concernées sont informées.

## Modifications

> ✎ Dupliquez le bloc ci-dessous pour chaque modification.

### Modification —

- **Description :**
- **Motif :**
- **Demandée par et le :**
- **Impacts évalués :**
- **Approuvée par et le :**
- **Mise en œuvre le :**
- **Vérification du résultat :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: product-release
standard: iso9001-2015
doc_type: REC
title: "Libération des produits et services"
addresses: ["8.6"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

{{company}} ne libère les produits et services vers le client que lorsque les contrôles prévus ont montré que les exigences sont satisfaites, ou lorsqu'une personne habilitée et, le cas échéant, le client en ont décidé autrement.

## Contrôles prévus

> ✎ Décrivez les contrôles qui précèdent la libération et les critères d'acceptation qui s'y appliquent.

## Libérations

> ✎ Dupliquez le bloc ci-dessous pour chaque lot ou chaque commande.

### Lot —

- **Produit ou service :**
- **Contrôles réalisés :**
- **Critères d'acceptation respectés :**
- **Libéré par :**
- **Date de libération :**
- **Dérogation éventuelle :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: nonconforming-outputs
standard: iso9001-2015
doc_type: REC
title: "Éléments de sortie non conformes"
addresses: ["8.7"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Lorsqu'un élément produit par {{company}} ne satisfait pas à ses exigences, nous l'identifions et le maîtrisons pour qu'il ne soit ni utilisé ni livré par erreur. Cet enregistrement décrit chaque cas et la décision prise.

## Comment nous traitons les non-conformités de produit

> ✎ Décrivez comment vous identifiez et isolez les éléments non conformes et qui décide s'ils sont repris, bloqués, retournés ou acceptés par dérogation.

## Cas

> ✎ Dupliquez le bloc ci-dessous pour chaque cas.

### Cas —

- **Constaté le et par :**
- **Produit ou service :**
- **Nature de la non-conformité :**
- **Action menée :**
- **Dérogation obtenue :**
- **Décidé par :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: performance-evaluation
standard: iso9001-2015
doc_type: REC
title: "Surveillance et évaluation des performances"
addresses: ["9.1"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

{{company}} surveille et mesure ce qui nous indique si nos processus et nos produits fonctionnent et si nos clients sont satisfaits. Cet enregistrement rassemble les résultats et notre évaluation pour chaque période.

## Ce que nous surveillons

> ✎ Énumérez ce que vous surveillez et mesurez, les méthodes employées, le moment où cela a lieu et celui où les résultats sont analysés.

## Périodes

> ✎ Dupliquez le bloc ci-dessous pour chaque période.

### Période —

- **Satisfaction des clients :**
- **Conformité des produits et services :**
- **Performance des processus :**
- **Avancement des objectifs qualité :**
- **Performance des fournisseurs :**
- **Conclusions et améliorations :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: internal-audit
standard: iso9001-2015
doc_type: REC
title: "Rapport d'audit interne"
addresses: ["9.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Ce rapport consigne un audit interne de notre système de management de la qualité : ce qui a été examiné, ce qui a été constaté et ce que nous avons décidé en conséquence.

## Champ et critères

> ✎ Indiquez les processus, les sites et la période couverts, ainsi que les exigences par rapport auxquelles l'audit a été mené.

## Auditeur et personnes rencontrées

> ✎ Nommez l'auditeur et les personnes interrogées. Personne n'audite son propre travail.

## Déroulement de l'audit

> ✎ Décrivez la méthode : entretiens, observations sur le terrain et enregistrements examinés par échantillonnage.

## Constats

> ✎ Consignez chaque constat avec sa preuve et précisez s'il s'agit d'une non-conformité, d'une observation ou d'une piste d'amélioration.

## Points forts

> ✎ Notez les pratiques qui fonctionnent bien et méritent d'être conservées.

## Conclusion et suites à donner

> ✎ Résumez si le système est conforme et efficace, et listez les corrections et actions correctives convenues, chacune avec un responsable et une échéance.

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: management-review
standard: iso9001-2015
doc_type: REC
title: "Revue de direction"
addresses: ["9.3"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

À intervalles planifiés, la direction de {{company}} passe en revue le système de management de la qualité pour s'assurer qu'il reste adapté à notre activité, qu'il produit les effets attendus et qu'il soutient nos orientations. Cet enregistrement conserve ce que nous avons examiné et ce que nous avons décidé.

## Comment se déroule la revue

> ✎ Décrivez la fréquence de la revue, qui y participe et ce qui est préparé, par exemple les actions en cours, les résultats d'audit, les retours clients et les indicateurs.

## Revues

> ✎ Dupliquez le bloc ci-dessous pour chaque revue.

### Revue —

- **Date et participants :**
- **Actions issues des revues précédentes :**
- **Évolutions de notre contexte :**
- **Performance et efficacité :**
- **Ressources :**
- **Risques et opportunités :**
- **Pistes d'amélioration :**
- **Décisions et actions :**

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
    R"tpl(---
id: corrective-action
standard: iso9001-2015
doc_type: REC
title: "Comment nous traitons les non-conformités"
addresses: ["10.2"]
---
# {{title}}

> ✎ Ceci est un modèle de départ. Remplacez chaque note marquée du crayon par votre propre contenu, puis supprimez la note. Le document ne peut pas être publié tant qu'il en reste une.

Ce document décrit comment {{company}} traite une non-conformité, qu'elle provienne d'une réclamation, d'un audit, d'un contrôle ou de nos propres observations, et comment nous faisons en sorte qu'elle ne se reproduise pas.

## Déroulement d'un cas

1. La personne qui constate la non-conformité la signale, et celle-ci est enregistrée.
2. Nous réagissons sans attendre : nous contenons et corrigeons le problème et en traitons les conséquences.
3. Nous recherchons la cause et vérifions si des problèmes similaires existent ailleurs ou pourraient survenir.
4. Nous décidons d'actions correctives proportionnées aux effets et les mettons en œuvre.
5. Nous vérifions l'efficacité des actions et mettons à jour les risques, les opportunités et le système si nécessaire.

> ✎ Adaptez ces étapes au fonctionnement de votre entreprise et désignez un responsable pour chacune.

## Conservation

> ✎ Indiquez combien de temps ces enregistrements sont conservés et où ils sont archivés.
)tpl",
};

}  // namespace pexa::templates::texts
