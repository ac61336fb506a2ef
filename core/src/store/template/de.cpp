// Deutsche Startvorlagen.
#include "store/template/texts.h"

namespace pexa::templates::texts {

// The entries are paired with the file names by position, so their order is fixed by that list and
// each id has to match its name. A translation may change the title and the wording, but not the
// head keys and their order, the other head values, the heading levels, the number of pencil notes
// or how often each placeholder occurs; check.cpp compares these with English. The internal-audit
// text uses only {{title}}, so adding {{company}} needs the same change in every language. Each
// raw string opens with "---" right after the parenthesis, so the head starts at the first byte.
const Table de = {
    R"tpl(---
id: qms-scope
standard: iso9001-2015
doc_type: POL
title: "Geltungsbereich des Qualitätsmanagementsystems"
addresses: ["4.3"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieses Dokument legt fest, wofür das Qualitätsmanagementsystem von {{company}} gilt: für welche Produkte und Dienstleistungen, an welchen Standorten und in welchen Teilen der Organisation.

## Produkte und Dienstleistungen

> ✎ Führen Sie die Produkte und Dienstleistungen auf, die das System umfasst – so, wie Ihre Kunden sie bezeichnen würden.

## Standorte und Organisation

> ✎ Nennen Sie die Standorte, Abteilungen und ausgelagerten Funktionen, die zum Geltungsbereich gehören.

## Anwendbarkeit der Anforderungen

Wir wenden jede Anforderung der Norm an, die sich auf unsere Tätigkeiten anwenden lässt. Ist eine Anforderung nicht anwendbar, halten wir das hier mit Begründung fest.

> ✎ Nennen Sie Anforderungen, die Sie für nicht anwendbar halten, und begründen Sie, warum dies die Konformität Ihrer Produkte und Dienstleistungen und die Zufriedenheit Ihrer Kunden nicht beeinträchtigt.
)tpl",
    R"tpl(---
id: process-landscape
standard: iso9001-2015
doc_type: SPEC
title: "Prozesslandschaft"
addresses: ["4.4"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieses Dokument zeigt die Prozesse, die wir bei {{company}} brauchen, um unsere Produkte und Dienstleistungen zu erbringen, wie sie zusammenwirken und wer jeweils verantwortlich ist.

## Führungsprozesse

> ✎ Führen Sie die Prozesse auf, mit denen die Leitung das Unternehmen steuert, etwa Strategie, Managementbewertung und internes Audit.

## Kernprozesse

> ✎ Führen Sie die Prozesse auf, die für den Kunden Wert schaffen – von der ersten Anfrage bis zur Auslieferung. Verlinken Sie jeden Prozess mit dem Dokument, das ihn beschreibt, zum Beispiel [Auftragsabwicklung](PRO-001).

## Unterstützungsprozesse

> ✎ Führen Sie die Prozesse auf, die die Kernprozesse am Laufen halten, etwa Einkauf, Instandhaltung, IT und Personalwesen.

## Wechselwirkungen

> ✎ Beschreiben Sie, wie die Prozesse ineinandergreifen. Sie können das auch als Mermaid-Diagramm in einem Codeblock mit der Kennzeichnung `mermaid` darstellen.

## Verantwortliche und Kennzahlen

> ✎ Nennen Sie für jeden Prozess den Verantwortlichen und die Kennzahlen, an denen Sie erkennen, ob er funktioniert. Halten Sie diese Liste mit dem Prozessverzeichnis in den Unternehmenseinstellungen abgestimmt.
)tpl",
    R"tpl(---
id: quality-policy
standard: iso9001-2015
doc_type: POL
title: "Qualitätspolitik"
addresses: ["5.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Die Geschäftsleitung von {{company}} legt diese Politik fest und steht für sie ein. Wir machen sie im ganzen Unternehmen bekannt und stellen sie interessierten Parteien auf Anfrage zur Verfügung.

## Unser Auftrag und unsere Ausrichtung

> ✎ Beschreiben Sie in wenigen Sätzen, was das Unternehmen tut, für wen, und was Qualität in Ihrem Geschäft bedeutet.

## Unsere Verpflichtungen

Wir verpflichten uns, die Anforderungen unserer Kunden und die für uns geltenden gesetzlichen Anforderungen zu erfüllen und unser Qualitätsmanagementsystem fortlaufend zu verbessern.

> ✎ Ergänzen Sie die Verpflichtungen, die Ihnen am wichtigsten sind, in Ihren eigenen Worten.

## So setzen wir die Politik um

> ✎ Erläutern Sie, wie die Politik Ihre Qualitätsziele bestimmt und wie Sie sicherstellen, dass alle sie kennen, etwa bei der Einarbeitung und in Teambesprechungen.
)tpl",
    R"tpl(---
id: quality-objectives
standard: iso9001-2015
doc_type: SPEC
title: "Qualitätsziele"
addresses: ["6.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dies sind die Qualitätsziele von {{company}} für den laufenden Zeitraum. Sie leiten sich aus unserer Qualitätspolitik ab, sind messbar und werden mindestens einmal im Jahr überprüft.

## Woher unsere Ziele kommen

> ✎ Geben Sie an, auf welche Verpflichtungen der Qualitätspolitik und auf welche Risiken und Chancen die Ziele antworten.

## Ziele

> ✎ Kopieren Sie den folgenden Block für jedes Ziel und nummerieren Sie die Ziele fortlaufend.

### Ziel 1 —

- **Ziel:**
- **Kennzahl und Zielwert:**
- **Maßnahmen:**
- **Benötigte Ressourcen:**
- **Verantwortlich:**
- **Termin:**
- **So bewerten wir das Ergebnis:**

## Nachverfolgung

> ✎ Legen Sie fest, wann und von wem der Fortschritt überprüft wird und wo die Ergebnisse festgehalten werden.
)tpl",
    R"tpl(---
id: measuring-resources
standard: iso9001-2015
doc_type: REC
title: "Kalibrierung und Prüfmittel"
addresses: ["7.1.5.1"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Bei {{company}} kalibrieren oder prüfen wir die Messmittel, deren Ergebnisse über die Konformität unserer Produkte und Dienstleistungen entscheiden. Dieser Nachweis führt die betroffenen Prüfmittel und die Ergebnisse ihrer Prüfungen auf.

## So halten wir Prüfmittel einsatzfähig

> ✎ Beschreiben Sie, wie Sie festlegen, welche Prüfmittel kalibriert oder geprüft werden müssen, gegen welche Referenz und in welchem Intervall.

> ✎ Beschreiben Sie, was Sie tun, wenn ein Prüfmittel außerhalb der Toleranz liegt, und wie Sie die seit der letzten erfolgreichen Prüfung damit gemessenen Ergebnisse bewerten.

## Prüfmittel

> ✎ Kopieren Sie den folgenden Block für jedes Prüfmittel.

### Prüfmittel —

- **Inventarnummer:**
- **Standort:**
- **Messbereich und geforderte Genauigkeit:**
- **Kalibrier- oder Prüfverfahren:**
- **Intervall:**
- **Letzte Kalibrierung und Ergebnis:**
- **Nächste Fälligkeit:**
- **Zertifikat oder Nachweis:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: competence
standard: iso9001-2015
doc_type: REC
title: "Kompetenz- und Schulungsnachweise"
addresses: ["7.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieser Nachweis zeigt, dass die Menschen, die bei {{company}} arbeiten, die für ihre Aufgaben nötige Kompetenz besitzen, und wie wir Lücken schließen.

## Erforderliche Kompetenz je Funktion

> ✎ Beschreiben Sie für jede Funktion die nötige Ausbildung, Schulung und Erfahrung oder verweisen Sie auf die Stellenbeschreibungen, in denen dies festgelegt ist.

## So bauen wir Kompetenz auf

> ✎ Beschreiben Sie, wie Sie Einarbeitung, Schulungen und Coaching planen und wie Sie prüfen, ob sie gewirkt haben.

## Mitarbeitende

> ✎ Kopieren Sie den folgenden Block für jede Person.

### Person —

- **Funktion:**
- **Erforderliche Kompetenz:**
- **Nachweis (Ausbildung, Schulung, Erfahrung):**
- **Absolvierte Schulung und Datum:**
- **Wirksamkeit geprüft von und am:**
- **Nächster Entwicklungsschritt:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: operational-control
standard: iso9001-2015
doc_type: REC
title: "Nachweise der Leistungserbringung"
addresses: ["8.1"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieser Nachweis belegt, dass wir bei {{company}} unter beherrschten Bedingungen arbeiten und dass das, was wir liefern, die Anforderungen erfüllt.

## Kriterien für unsere Arbeit

> ✎ Beschreiben Sie die Kriterien für Ihre Prozesse und für die Annahme von Produkten und Dienstleistungen oder verweisen Sie auf die Dokumente, in denen sie festgelegt sind.

## Geplante Änderungen und ausgelagerte Tätigkeiten

> ✎ Erläutern Sie, wie Sie geplante Änderungen Ihrer Abläufe steuern und wie Sie Tätigkeiten überwachen, die andere für Sie ausführen.

## Aufträge

> ✎ Kopieren Sie den folgenden Block für jeden Auftrag.

### Auftrag —

- **Kunde:**
- **Produkt oder Dienstleistung:**
- **Angewandte Anforderungen und Kriterien:**
- **Ausgeführt von und am:**
- **Prüfergebnis:**
- **Abweichungen und Maßnahmen:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: requirements-review
standard: iso9001-2015
doc_type: REC
title: "Prüfung der Kundenanforderungen"
addresses: ["8.2.3"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Bevor wir uns zur Lieferung verpflichten, stellt {{company}} sicher, dass die Anforderungen des Kunden klar sind und dass wir sie erfüllen können. Dieser Nachweis hält die Ergebnisse dieser Prüfungen fest.

## So prüfen wir

> ✎ Beschreiben Sie, wer welche Anfragen, Aufträge und Verträge prüft und worauf geachtet wird: die genannten Anforderungen, den vorgesehenen Gebrauch, gesetzliche und Ihre eigenen Anforderungen.

## Aufträge

> ✎ Kopieren Sie den folgenden Block für jeden Auftrag.

### Auftrag —

- **Kunde und Referenz:**
- **Datum der Prüfung:**
- **Geprüfte Anforderungen:**
- **Geklärte Abweichungen:**
- **Änderungen der Anforderungen:**
- **Geprüft von:**
- **Ergebnis:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: design-development
standard: iso9001-2015
doc_type: REC
title: "Design- und Entwicklungsnachweise"
addresses: ["8.3"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieser Nachweis zeigt, wie wir bei {{company}} die Entwicklung unserer Produkte und Dienstleistungen planen und lenken – von den ersten Vorgaben bis zum freigegebenen Ergebnis.

## So läuft ein Entwicklungsprojekt

Jedes Projekt wird geplant, bewertet, verifiziert und validiert, bevor sein Ergebnis freigegeben wird. Änderungen unterwegs halten wir mit Begründung und Genehmigung fest.

## Projekte

> ✎ Kopieren Sie den folgenden Block für jedes Projekt.

### Projekt —

- **Planung (Phasen, Verantwortlichkeiten, Termine):**
- **Vorgaben (Funktion, Leistung, gesetzliche Anforderungen):**
- **Bewertungen und Ergebnisse:**
- **Verifizierung und Ergebnisse:**
- **Validierung und Ergebnisse:**
- **Ergebnisse der Entwicklung:**
- **Änderungen und ihre Genehmigung:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: external-providers
standard: iso9001-2015
doc_type: REC
title: "Lieferantenbewertung"
addresses: ["8.4"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

{{company}} wählt die Lieferanten aus, deren Produkte und Dienstleistungen in unsere Leistungen einfließen, bewertet sie und behält ihre Leistung im Blick. Dieser Nachweis hält die Bewertungen und die daraus folgenden Schritte fest.

## Kriterien

> ✎ Beschreiben Sie Ihre Kriterien für Auswahl, Bewertung, Überwachung und Neubewertung von Lieferanten, etwa Qualität, Liefertreue und Preis.

## Lieferanten

> ✎ Kopieren Sie den folgenden Block für jeden Lieferanten.

### Lieferant —

- **Gelieferte Produkte oder Dienstleistungen:**
- **Datum der Bewertung:**
- **Ergebnis nach Kriterien:**
- **Gesamturteil:**
- **Vereinbarte Maßnahmen:**
- **Nächste Bewertung:**
- **Bewertet von:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: traceability
standard: iso9001-2015
doc_type: REC
title: "Kennzeichnung und Rückverfolgbarkeit"
addresses: ["8.5.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Wo Rückverfolgbarkeit wichtig ist, kennzeichnen wir bei {{company}} unsere Erzeugnisse und halten fest, was eine Rückverfolgung ermöglicht. Dieser Nachweis enthält diese Angaben.

## So kennzeichnen wir

> ✎ Beschreiben Sie, wie Sie Produkte und Dienstleistungen und ihren Prüfstatus von der Herstellung bis zur Auslieferung kennzeichnen, etwa mit Etiketten, Auftrags- oder Seriennummern.

## Chargen

> ✎ Kopieren Sie den folgenden Block für jede Charge.

### Charge —

- **Chargen- oder Seriennummer:**
- **Produkt:**
- **Eingesetzte Materialien und ihre Chargen:**
- **Herstellungsdatum:**
- **Prüfstatus:**
- **Geliefert an:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: customer-property
standard: iso9001-2015
doc_type: REC
title: "Kundeneigentum"
addresses: ["8.5.3"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Kunden und Lieferanten vertrauen uns manchmal ihr Eigentum an: Material, Werkzeuge, Geräte, Räume, Konstruktionsunterlagen oder personenbezogene Daten. {{company}} geht damit sorgfältig um, solange es sich in unserer Obhut befindet.

## So gehen wir damit um

> ✎ Beschreiben Sie, wie Sie solches Eigentum kennzeichnen, prüfen, schützen und lagern und wie Sie den Eigentümer informieren, wenn etwas verloren geht, beschädigt wird oder sich als ungeeignet erweist.

## Gegenstände

> ✎ Kopieren Sie den folgenden Block für jeden Gegenstand.

### Gegenstand —

- **Eigentümer:**
- **Beschreibung:**
- **Eingegangen am und Zustand:**
- **Aufbewahrungsort:**
- **Verlust, Beschädigung oder Mangel:**
- **Eigentümer informiert am:**
- **Zurückgegeben am:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: change-control
standard: iso9001-2015
doc_type: REC
title: "Änderungslenkung"
addresses: ["8.5.6"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

{{company}} bewertet und lenkt Änderungen an Produktion und Dienstleistungserbringung, damit unsere Leistungen die Anforderungen weiterhin erfüllen. Dieser Nachweis dokumentiert jede Änderung.

## So gehen wir mit Änderungen um

> ✎ Beschreiben Sie, wer eine Änderung beantragen darf, wer sie bewertet und genehmigt und wie die Betroffenen informiert werden.

## Änderungen

> ✎ Kopieren Sie den folgenden Block für jede Änderung.

### Änderung —

- **Beschreibung:**
- **Anlass:**
- **Beantragt von und am:**
- **Bewertete Auswirkungen:**
- **Genehmigt von und am:**
- **Umgesetzt am:**
- **Überprüfung des Ergebnisses:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: product-release
standard: iso9001-2015
doc_type: REC
title: "Freigabe von Produkten und Dienstleistungen"
addresses: ["8.6"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

{{company}} gibt Produkte und Dienstleistungen erst dann an den Kunden frei, wenn die geplanten Prüfungen die Erfüllung der Anforderungen bestätigt haben – oder wenn eine befugte Person und, wo nötig, der Kunde etwas anderes genehmigt haben.

## Geplante Prüfungen

> ✎ Beschreiben Sie die Prüfungen vor der Freigabe und die Annahmekriterien, die dafür gelten.

## Freigaben

> ✎ Kopieren Sie den folgenden Block für jede Charge oder jeden Auftrag.

### Charge —

- **Produkt oder Dienstleistung:**
- **Durchgeführte Prüfungen:**
- **Annahmekriterien erfüllt:**
- **Freigegeben von:**
- **Freigabedatum:**
- **Sonderfreigabe, falls vorhanden:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: nonconforming-outputs
standard: iso9001-2015
doc_type: REC
title: "Nichtkonforme Ergebnisse"
addresses: ["8.7"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Erfüllt ein Ergebnis unserer Arbeit bei {{company}} die Anforderungen nicht, kennzeichnen wir es und halten es unter Kontrolle, damit es nicht versehentlich verwendet oder ausgeliefert wird. Dieser Nachweis beschreibt jeden Fall und die getroffene Entscheidung.

## So gehen wir mit nichtkonformen Ergebnissen um

> ✎ Beschreiben Sie, wie Sie nichtkonforme Ergebnisse kennzeichnen und absondern und wer entscheidet, ob sie nachgearbeitet, zurückgehalten, zurückgeschickt oder per Sonderfreigabe freigegeben werden.

## Fälle

> ✎ Kopieren Sie den folgenden Block für jeden Fall.

### Fall —

- **Festgestellt am und von:**
- **Produkt oder Dienstleistung:**
- **Art der Abweichung:**
- **Ergriffene Maßnahme:**
- **Sonderfreigabe erteilt:**
- **Entschieden von:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: performance-evaluation
standard: iso9001-2015
doc_type: REC
title: "Leistungsüberwachung und -bewertung"
addresses: ["9.1"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

{{company}} überwacht und misst, woran wir erkennen, ob unsere Prozesse und Produkte funktionieren und ob unsere Kunden zufrieden sind. Dieser Nachweis enthält die Ergebnisse und unsere Bewertung für jeden Zeitraum.

## Was wir überwachen

> ✎ Führen Sie auf, was Sie überwachen und messen, mit welchen Methoden, wann dies geschieht und wann die Ergebnisse ausgewertet werden.

## Zeiträume

> ✎ Kopieren Sie den folgenden Block für jeden Zeitraum.

### Zeitraum —

- **Kundenzufriedenheit:**
- **Konformität der Produkte und Dienstleistungen:**
- **Prozessleistung:**
- **Stand der Qualitätsziele:**
- **Leistung der Lieferanten:**
- **Schlussfolgerungen und Verbesserungen:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: internal-audit
standard: iso9001-2015
doc_type: REC
title: "Interner Auditbericht"
addresses: ["9.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieser Bericht hält ein internes Audit unseres Qualitätsmanagementsystems fest: was betrachtet wurde, was wir festgestellt haben und was wir daraufhin vereinbart haben.

## Umfang und Kriterien

> ✎ Nennen Sie die betrachteten Prozesse, Standorte und den Zeitraum sowie die Anforderungen, gegen die auditiert wurde.

## Auditor und Gesprächspartner

> ✎ Nennen Sie den Auditor und die befragten Personen. Niemand auditiert seine eigene Arbeit.

## Vorgehen

> ✎ Beschreiben Sie die Methode: Gespräche, Beobachtungen vor Ort und die stichprobenartig geprüften Nachweise.

## Feststellungen

> ✎ Halten Sie jede Feststellung mit ihrem Nachweis fest und ordnen Sie sie ein: Nichtkonformität, Beobachtung oder Verbesserungspotenzial.

## Was gut funktioniert

> ✎ Notieren Sie die Vorgehensweisen, die sich bewährt haben und beibehalten werden sollten.

## Fazit und Folgemaßnahmen

> ✎ Fassen Sie zusammen, ob das System die Anforderungen erfüllt und wirksam ist, und führen Sie die vereinbarten Korrekturen und Korrekturmaßnahmen jeweils mit Verantwortlichem und Termin auf.

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: management-review
standard: iso9001-2015
doc_type: REC
title: "Managementbewertung"
addresses: ["9.3"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

In geplanten Abständen bewertet die oberste Leitung von {{company}} das Qualitätsmanagementsystem, um sicherzugehen, dass es weiterhin zu unserem Geschäft passt, wie vorgesehen wirkt und unsere Ziele unterstützt. Dieser Nachweis hält fest, was wir betrachtet und was wir entschieden haben.

## So führen wir die Bewertung durch

> ✎ Beschreiben Sie, wie oft die Bewertung stattfindet, wer teilnimmt und was dafür vorbereitet wird, etwa offene Maßnahmen, Auditergebnisse, Rückmeldungen von Kunden und Kennzahlen.

## Bewertungen

> ✎ Kopieren Sie den folgenden Block für jede Bewertung.

### Bewertung —

- **Datum und Teilnehmende:**
- **Maßnahmen aus früheren Bewertungen:**
- **Veränderungen in unserem Umfeld:**
- **Leistung und Wirksamkeit:**
- **Ressourcen:**
- **Risiken und Chancen:**
- **Verbesserungsmöglichkeiten:**
- **Entscheidungen und Maßnahmen:**

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
    R"tpl(---
id: corrective-action
standard: iso9001-2015
doc_type: REC
title: "Wie wir mit Nichtkonformitäten umgehen"
addresses: ["10.2"]
---
# {{title}}

> ✎ Dies ist eine Startvorlage. Ersetzen Sie jeden mit dem Stift markierten Hinweis durch Ihre eigenen Inhalte und löschen Sie den Hinweis anschließend. Solange noch ein Hinweis im Dokument steht, kann es nicht freigegeben werden.

Dieses Dokument beschreibt, wie {{company}} mit einer Nichtkonformität umgeht – ob sie aus einer Reklamation, einem Audit, einer Prüfung oder unserer eigenen Beobachtung stammt – und wie wir dafür sorgen, dass sie sich nicht wiederholt.

## So läuft ein Fall ab

1. Wer die Nichtkonformität bemerkt, meldet sie, und sie wird erfasst.
2. Wir reagieren sofort: Wir begrenzen und beheben das Problem und kümmern uns um die Folgen.
3. Wir suchen die Ursache und prüfen, ob ähnliche Probleme anderswo bestehen oder entstehen könnten.
4. Wir beschließen Korrekturmaßnahmen, die den Auswirkungen angemessen sind, und setzen sie um.
5. Wir prüfen, ob die Maßnahmen gewirkt haben, und passen Risiken, Chancen und das System bei Bedarf an.

> ✎ Passen Sie die Schritte an die Arbeitsweise Ihres Unternehmens an und nennen Sie für jeden Schritt den Verantwortlichen.

## Aufbewahrung

> ✎ Legen Sie fest, wie lange diese Nachweise aufbewahrt werden und wo sie abgelegt sind.
)tpl",
};

}  // namespace pexa::templates::texts
