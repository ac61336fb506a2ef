// Modelli di partenza in italiano.
#include "store/template/texts.h"

namespace pexa::templates::texts {

// Holds the Italian starter documents for an ISO 9001 quality management system as one constant
// table of raw strings. Each entry is a complete Markdown document whose front matter carries its
// own id, document type, title and the clauses it addresses, so nothing beside the string labels
// it. The opening --- must directly follow the raw-string delimiter, because a line break there
// would become the first character of the text. Placeholders in double braces and the field names
// before the colons are literal text here, not prose to translate. The name has internal linkage
// unless the included header declares it extern.
const Table it = {
    R"tpl(---
id: qms-scope
standard: iso9001-2015
doc_type: POL
title: "Campo di applicazione del sistema di gestione per la qualità"
addresses: ["4.3"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questo documento stabilisce dove si applica il sistema di gestione per la qualità di {{company}}: quali prodotti e servizi, quali sedi e quali parti dell'organizzazione comprende.

## Prodotti e servizi

> ✎ Elencare i prodotti e i servizi compresi nel sistema, con le parole che userebbero i vostri clienti.

## Sedi e organizzazione

> ✎ Indicare le sedi, i reparti e le funzioni affidate all'esterno che rientrano nel campo di applicazione.

## Applicabilità dei requisiti

Applichiamo ogni requisito della norma che sia applicabile alle nostre attività. Quando un requisito non è applicabile, lo indichiamo qui spiegandone il motivo.

> ✎ Indicare i requisiti ritenuti non applicabili e spiegare perché ciò non compromette la conformità dei prodotti e servizi né la soddisfazione dei clienti.
)tpl",
    R"tpl(---
id: process-landscape
standard: iso9001-2015
doc_type: SPEC
title: "Mappa dei processi"
addresses: ["4.4"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questo documento presenta i processi di cui {{company}} ha bisogno per fornire i propri prodotti e servizi, il modo in cui si collegano tra loro e chi ne è responsabile.

## Processi direzionali

> ✎ Elencare i processi con cui la direzione guida l'azienda, per esempio strategia, riesame di direzione e audit interno.

## Processi primari

> ✎ Elencare i processi che creano valore per il cliente, dalla prima richiesta alla consegna. Collegare ciascuno al documento che lo descrive, per esempio [Gestione degli ordini](PRO-001).

## Processi di supporto

> ✎ Elencare i processi che permettono ai processi primari di funzionare, come acquisti, manutenzione, informatica e risorse umane.

## Interazioni

> ✎ Descrivere come i processi si passano il testimone. È possibile rappresentarlo con un diagramma Mermaid in un blocco di codice contrassegnato `mermaid`.

## Responsabili e indicatori

> ✎ Per ogni processo indicare il responsabile e gli indicatori che mostrano se funziona. Mantenere l'elenco allineato al registro dei processi nelle impostazioni aziendali.
)tpl",
    R"tpl(---
id: quality-policy
standard: iso9001-2015
doc_type: POL
title: "Politica per la qualità"
addresses: ["5.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

La direzione di {{company}} stabilisce questa politica e se ne fa garante. La diffondiamo in tutta l'azienda e la mettiamo a disposizione delle parti interessate che ne fanno richiesta.

## La nostra missione e la nostra direzione

> ✎ Descrivere in poche frasi che cosa fa l'azienda, per chi, e che cosa significa qualità nella vostra attività.

## I nostri impegni

Ci impegniamo a soddisfare i requisiti dei nostri clienti e i requisiti di legge che ci riguardano, e a migliorare con continuità il nostro sistema di gestione per la qualità.

> ✎ Aggiungere, con parole vostre, gli impegni a cui tenete di più.

## Come mettiamo in pratica la politica

> ✎ Spiegare come la politica orienta gli obiettivi per la qualità e come vi assicurate che tutti la conoscano, per esempio durante l'inserimento dei nuovi colleghi e nelle riunioni di reparto.
)tpl",
    R"tpl(---
id: quality-objectives
standard: iso9001-2015
doc_type: SPEC
title: "Obiettivi per la qualità"
addresses: ["6.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questi sono gli obiettivi per la qualità di {{company}} per il periodo in corso. Derivano dalla nostra politica per la qualità, sono misurabili e vengono riesaminati almeno una volta all'anno.

## Da dove nascono i nostri obiettivi

> ✎ Indicare a quali impegni della politica per la qualità, a quali rischi e a quali opportunità rispondono gli obiettivi.

## Obiettivi

> ✎ Duplicare il blocco seguente per ogni obiettivo e numerare gli obiettivi in sequenza.

### Obiettivo 1 —

- **Obiettivo:**
- **Indicatore e valore atteso:**
- **Azioni:**
- **Risorse necessarie:**
- **Responsabile:**
- **Scadenza:**
- **Come valutiamo il risultato:**

## Monitoraggio

> ✎ Indicare quando e da chi viene verificato l'avanzamento e dove vengono registrati i risultati.
)tpl",
    R"tpl(---
id: measuring-resources
standard: iso9001-2015
doc_type: REC
title: "Taratura e strumenti di misura"
addresses: ["7.1.5.1"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

In {{company}} tariamo o verifichiamo gli strumenti le cui misure servono a dimostrare la conformità dei nostri prodotti e servizi. Questa registrazione elenca tali strumenti e l'esito dei relativi controlli.

## Come manteniamo gli strumenti idonei all'uso

> ✎ Descrivere come stabilite quali strumenti vanno tarati o verificati, rispetto a quale riferimento e con quale frequenza.

> ✎ Indicare che cosa fate quando uno strumento risulta fuori tolleranza, compreso il modo in cui valutate i risultati ottenuti con esso dall'ultimo controllo superato.

## Strumenti

> ✎ Duplicare il blocco seguente per ogni strumento.

### Strumento —

- **Numero di identificazione:**
- **Ubicazione:**
- **Campo di misura e accuratezza richiesta:**
- **Metodo di taratura o verifica:**
- **Frequenza:**
- **Ultima taratura ed esito:**
- **Prossima scadenza:**
- **Certificato o riferimento:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: competence
standard: iso9001-2015
doc_type: REC
title: "Competenze e formazione"
addresses: ["7.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questa registrazione dimostra che le persone che lavorano in {{company}} possiedono le competenze richieste dai loro compiti, e come colmiamo eventuali lacune.

## Competenze richieste per ruolo

> ✎ Per ogni ruolo descrivere istruzione, formazione ed esperienza richieste, oppure rimandare alle descrizioni delle mansioni in cui sono definite.

## Come sviluppiamo le competenze

> ✎ Descrivere come pianificate inserimento, formazione e affiancamento, e come verificate che siano stati efficaci.

## Persone

> ✎ Duplicare il blocco seguente per ogni persona.

### Persona —

- **Ruolo:**
- **Competenze richieste:**
- **Evidenze (istruzione, formazione, esperienza):**
- **Formazione svolta e data:**
- **Efficacia verificata da e il:**
- **Prossimo passo di sviluppo:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: operational-control
standard: iso9001-2015
doc_type: REC
title: "Registrazioni operative"
addresses: ["8.1"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questa registrazione dimostra che {{company}} svolge il proprio lavoro in condizioni controllate e che ciò che consegniamo soddisfa i requisiti.

## Criteri del nostro lavoro

> ✎ Descrivere i criteri per i processi e per l'accettazione di prodotti e servizi, oppure rimandare ai documenti che li stabiliscono.

## Modifiche pianificate e attività affidate all'esterno

> ✎ Spiegare come tenete sotto controllo le modifiche pianificate delle attività e il lavoro che altri svolgono per vostro conto.

## Ordini

> ✎ Duplicare il blocco seguente per ogni ordine.

### Ordine —

- **Cliente:**
- **Prodotto o servizio:**
- **Requisiti e criteri applicati:**
- **Eseguito da e il:**
- **Esito del controllo:**
- **Scostamenti e azioni:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: requirements-review
standard: iso9001-2015
doc_type: REC
title: "Riesame dei requisiti del cliente"
addresses: ["8.2.3"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Prima di impegnarci a fornire, {{company}} si accerta che i requisiti del cliente siano chiari e che siamo in grado di soddisfarli. Questa registrazione conserva l'esito di questi riesami.

## Come svolgiamo il riesame

> ✎ Descrivere chi esamina quali richieste, ordini e contratti e che cosa viene verificato: i requisiti espressi, l'uso previsto, i requisiti di legge e quelli propri.

## Ordini

> ✎ Duplicare il blocco seguente per ogni ordine.

### Ordine —

- **Cliente e riferimento:**
- **Data del riesame:**
- **Requisiti esaminati:**
- **Differenze risolte:**
- **Modifiche ai requisiti:**
- **Riesaminato da:**
- **Esito:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: design-development
standard: iso9001-2015
doc_type: REC
title: "Registrazioni di progettazione e sviluppo"
addresses: ["8.3"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questa registrazione mostra come {{company}} pianifica e tiene sotto controllo la progettazione e lo sviluppo dei propri prodotti e servizi, dai primi elementi in ingresso fino al risultato approvato.

## Come si svolge un progetto di sviluppo

Ogni progetto viene pianificato, riesaminato, verificato e validato prima che il suo risultato sia rilasciato. Le modifiche introdotte lungo il percorso vengono registrate con la loro motivazione e la loro approvazione.

## Progetti

> ✎ Duplicare il blocco seguente per ogni progetto.

### Progetto —

- **Pianificazione (fasi, responsabilità, tempi):**
- **Elementi in ingresso (funzione, prestazioni, requisiti di legge):**
- **Riesami ed esiti:**
- **Verifica ed esiti:**
- **Validazione ed esiti:**
- **Elementi in uscita:**
- **Modifiche e relativa approvazione:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: external-providers
standard: iso9001-2015
doc_type: REC
title: "Valutazione dei fornitori"
addresses: ["8.4"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

{{company}} seleziona e valuta i fornitori i cui prodotti e servizi entrano in ciò che consegniamo, e ne segue le prestazioni nel tempo. Questa registrazione conserva le valutazioni e le azioni che ne sono seguite.

## Criteri

> ✎ Descrivere i criteri di selezione, valutazione, monitoraggio e rivalutazione dei fornitori, per esempio qualità, puntualità delle consegne e prezzo.

## Fornitori

> ✎ Duplicare il blocco seguente per ogni fornitore.

### Fornitore —

- **Prodotti o servizi forniti:**
- **Data della valutazione:**
- **Esito rispetto ai criteri:**
- **Giudizio complessivo:**
- **Azioni concordate:**
- **Prossima valutazione:**
- **Valutato da:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: traceability
standard: iso9001-2015
doc_type: REC
title: "Identificazione e rintracciabilità"
addresses: ["8.5.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Dove la rintracciabilità è importante, {{company}} identifica ciò che produce e registra le informazioni che permettono di ricostruirne la storia. Questa registrazione raccoglie tali informazioni.

## Come identifichiamo i prodotti

> ✎ Descrivere come identificate prodotti e servizi e il loro stato di controllo dalla produzione alla consegna, per esempio con etichette, numeri d'ordine o numeri di serie.

## Lotti

> ✎ Duplicare il blocco seguente per ogni lotto.

### Lotto —

- **Numero di lotto o di serie:**
- **Prodotto:**
- **Materiali impiegati e relativi lotti:**
- **Data di produzione:**
- **Stato di controllo:**
- **Consegnato a:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: customer-property
standard: iso9001-2015
doc_type: REC
title: "Proprietà del cliente"
addresses: ["8.5.3"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Capita che clienti o fornitori ci affidino beni di loro proprietà: materiali, attrezzature, apparecchiature, locali, disegni o dati personali. {{company}} ne ha cura finché restano nelle nostre mani.

## Come ce ne prendiamo cura

> ✎ Descrivere come identificate, verificate, proteggete e custodite questi beni, e come informate il proprietario se qualcosa viene perso, danneggiato o risulta inadatto.

## Beni affidati

> ✎ Duplicare il blocco seguente per ogni bene.

### Bene —

- **Proprietario:**
- **Descrizione:**
- **Ricevuto il e condizioni:**
- **Luogo di custodia:**
- **Perdita, danno o inidoneità:**
- **Proprietario informato il:**
- **Restituito il:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: change-control
standard: iso9001-2015
doc_type: REC
title: "Controllo delle modifiche"
addresses: ["8.5.6"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

{{company}} riesamina e tiene sotto controllo le modifiche alla produzione e all'erogazione dei servizi, perché ciò che consegniamo continui a soddisfare i requisiti. Questa registrazione documenta ogni modifica.

## Come gestiamo le modifiche

> ✎ Descrivere chi può richiedere una modifica, chi la valuta e la approva, e come vengono informate le persone coinvolte.

## Modifiche

> ✎ Duplicare il blocco seguente per ogni modifica.

### Modifica —

- **Descrizione:**
- **Motivo:**
- **Richiesta da e il:**
- **Effetti valutati:**
- **Approvata da e il:**
- **Attuata il:**
- **Verifica del risultato:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: product-release
standard: iso9001-2015
doc_type: REC
title: "Rilascio di prodotti e servizi"
addresses: ["8.6"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

{{company}} rilascia prodotti e servizi al cliente solo quando i controlli previsti hanno dimostrato che i requisiti sono soddisfatti, oppure quando una persona autorizzata e, se del caso, il cliente hanno approvato diversamente.

## Controlli previsti

> ✎ Descrivere i controlli che precedono il rilascio e i criteri di accettazione che vi si applicano.

## Rilasci

> ✎ Duplicare il blocco seguente per ogni lotto o ordine.

### Lotto —

- **Prodotto o servizio:**
- **Controlli eseguiti:**
- **Criteri di accettazione soddisfatti:**
- **Rilasciato da:**
- **Data del rilascio:**
- **Eventuale concessione:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: nonconforming-outputs
standard: iso9001-2015
doc_type: REC
title: "Output non conformi"
addresses: ["8.7"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Quando un output di {{company}} non soddisfa i requisiti, lo identifichiamo e lo teniamo sotto controllo perché non venga usato o consegnato per errore. Questa registrazione descrive ogni caso e la decisione presa.

## Come gestiamo gli output non conformi

> ✎ Descrivere come identificate e separate gli output non conformi e chi decide se vengono corretti, trattenuti, resi o accettati in concessione.

## Casi

> ✎ Duplicare il blocco seguente per ogni caso.

### Caso —

- **Rilevato il e da:**
- **Prodotto o servizio:**
- **Descrizione della non conformità:**
- **Azione intrapresa:**
- **Concessione ottenuta:**
- **Deciso da:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: performance-evaluation
standard: iso9001-2015
doc_type: REC
title: "Monitoraggio e valutazione delle prestazioni"
addresses: ["9.1"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

{{company}} monitora e misura ciò che ci dice se i nostri processi e prodotti funzionano e se i nostri clienti sono soddisfatti. Questa registrazione raccoglie i risultati e la nostra valutazione per ogni periodo.

## Che cosa monitoriamo

> ✎ Elencare che cosa monitorate e misurate, con quali metodi, quando avviene e quando i risultati vengono analizzati.

## Periodi

> ✎ Duplicare il blocco seguente per ogni periodo.

### Periodo —

- **Soddisfazione dei clienti:**
- **Conformità di prodotti e servizi:**
- **Prestazioni dei processi:**
- **Avanzamento degli obiettivi per la qualità:**
- **Prestazioni dei fornitori:**
- **Conclusioni e miglioramenti:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: internal-audit
standard: iso9001-2015
doc_type: REC
title: "Rapporto di audit interno"
addresses: ["9.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questo rapporto documenta un audit interno del nostro sistema di gestione per la qualità: che cosa è stato esaminato, che cosa è emerso e che cosa abbiamo concordato di conseguenza.

## Campo e criteri

> ✎ Indicare i processi, le sedi e il periodo coperti e i requisiti rispetto ai quali si è svolto l'audit.

## Auditor e persone intervistate

> ✎ Indicare l'auditor e le persone intervistate. Nessuno esegue l'audit del proprio lavoro.

## Svolgimento dell'audit

> ✎ Descrivere il metodo: interviste, osservazione sul posto e registrazioni esaminate a campione.

## Rilievi

> ✎ Registrare ogni rilievo con la relativa evidenza e indicare se si tratta di una non conformità, di un'osservazione o di un'opportunità di miglioramento.

## Punti di forza

> ✎ Annotare le pratiche che funzionano bene e meritano di essere mantenute.

## Conclusioni e azioni successive

> ✎ Riassumere se il sistema è conforme ed efficace ed elencare le correzioni e le azioni correttive concordate, ciascuna con un responsabile e una scadenza.

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: management-review
standard: iso9001-2015
doc_type: REC
title: "Riesame di direzione"
addresses: ["9.3"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

A intervalli pianificati l'alta direzione di {{company}} riesamina il sistema di gestione per la qualità per assicurarsi che resti adatto alla nostra attività, che funzioni come previsto e che sostenga la direzione che vogliamo prendere. Questa registrazione conserva ciò che abbiamo esaminato e ciò che abbiamo deciso.

## Come si svolge il riesame

> ✎ Descrivere con quale frequenza si tiene il riesame, chi partecipa e che cosa viene preparato, per esempio azioni aperte, esiti degli audit, riscontri dei clienti e indicatori.

## Riesami

> ✎ Duplicare il blocco seguente per ogni riesame.

### Riesame —

- **Data e partecipanti:**
- **Azioni dei riesami precedenti:**
- **Cambiamenti nel nostro contesto:**
- **Prestazioni ed efficacia:**
- **Risorse:**
- **Rischi e opportunità:**
- **Opportunità di miglioramento:**
- **Decisioni e azioni:**

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
    R"tpl(---
id: corrective-action
standard: iso9001-2015
doc_type: REC
title: "Come gestiamo le non conformità"
addresses: ["10.2"]
---
# {{title}}

> ✎ Questo è un modello di partenza. Sostituire ogni nota contrassegnata dalla matita con i propri contenuti e poi eliminarla. Il documento non può essere rilasciato finché ne rimane anche una sola.

Questo documento descrive come {{company}} affronta una non conformità, che derivi da un reclamo, da un audit, da un controllo o da una nostra osservazione, e come facciamo in modo che non si ripeta.

## Come si svolge un caso

1. Chi rileva la non conformità la segnala e questa viene registrata.
2. Reagiamo subito: conteniamo e correggiamo il problema e ne gestiamo le conseguenze.
3. Cerchiamo la causa e verifichiamo se problemi simili esistono altrove o potrebbero presentarsi.
4. Decidiamo azioni correttive proporzionate agli effetti e le attuiamo.
5. Verifichiamo se le azioni sono state efficaci e aggiorniamo rischi, opportunità e sistema dove serve.

> ✎ Adattare i passaggi al modo di lavorare della vostra azienda e indicare un responsabile per ciascuno.

## Conservazione

> ✎ Indicare per quanto tempo si conservano queste registrazioni e dove sono archiviate.
)tpl",
};

}  // namespace pexa::templates::texts
