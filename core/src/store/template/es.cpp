// Plantillas de partida en español.
#include "store/template/texts.h"

namespace pexa::templates::texts {

// Holds the Spanish starter documents as a constant table that parallels the English one entry for
// entry. Titles, headings, prose, notes and field labels are translated, while the front matter
// keys, ids, standard, document types and clause numbers stay identical. Each literal is a whole
// Markdown document whose {{title}} and {{company}} markers are still unfilled, so substitution
// has to come after the lookup. The text speaks as the company in the first person plural, and the
// pencil notes address the user formally.
const Table es = {
    R"tpl(---
id: qms-scope
standard: iso9001-2015
doc_type: POL
title: "Alcance del sistema de gestión de la calidad"
addresses: ["4.3"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este documento establece dónde se aplica el sistema de gestión de la calidad de {{company}}: qué productos y servicios, qué centros y qué partes de la organización abarca.

## Productos y servicios

> ✎ Enumere los productos y servicios que abarca el sistema, con las palabras que usarían sus clientes.

## Centros y organización

> ✎ Indique los centros, departamentos y funciones externalizadas que quedan dentro del alcance.

## Aplicabilidad de los requisitos

Aplicamos todos los requisitos de la norma que pueden aplicarse a nuestras actividades. Cuando un requisito no es aplicable, lo indicamos aquí y explicamos por qué.

> ✎ Indique los requisitos que considere no aplicables y explique por qué eso no afecta a la conformidad de sus productos y servicios ni a la satisfacción de sus clientes.
)tpl",
    R"tpl(---
id: process-landscape
standard: iso9001-2015
doc_type: SPEC
title: "Mapa de procesos"
addresses: ["4.4"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este documento muestra los procesos que {{company}} necesita para proporcionar sus productos y servicios, cómo se relacionan entre sí y quién es responsable de cada uno.

## Procesos estratégicos

> ✎ Enumere los procesos con los que la dirección guía la empresa, por ejemplo la estrategia, la revisión por la dirección y la auditoría interna.

## Procesos clave

> ✎ Enumere los procesos que aportan valor al cliente, desde la primera consulta hasta la entrega. Enlace cada uno con el documento que lo describe, por ejemplo [Gestión de pedidos](PRO-001).

## Procesos de apoyo

> ✎ Enumere los procesos que mantienen en marcha los procesos clave, como compras, mantenimiento, informática y recursos humanos.

## Interacciones

> ✎ Describa cómo se pasan el testigo los procesos. Puede representarlo con un diagrama Mermaid en un bloque de código marcado como `mermaid`.

## Responsables e indicadores

> ✎ Para cada proceso, indique su responsable y los indicadores que muestran si funciona. Mantenga esta lista en consonancia con el registro de procesos de la configuración de la empresa.
)tpl",
    R"tpl(---
id: quality-policy
standard: iso9001-2015
doc_type: POL
title: "Política de calidad"
addresses: ["5.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

La dirección de {{company}} establece esta política y responde de ella. La damos a conocer en toda la empresa y la ponemos a disposición de las partes interesadas que la soliciten.

## Nuestra razón de ser y nuestro rumbo

> ✎ Describa en pocas frases a qué se dedica la empresa, para quién, y qué significa la calidad en su negocio.

## Nuestros compromisos

Nos comprometemos a cumplir los requisitos de nuestros clientes y los requisitos legales que nos son aplicables, y a mejorar de forma continua nuestro sistema de gestión de la calidad.

> ✎ Añada, con sus propias palabras, los compromisos que más le importan.

## Cómo llevamos la política a la práctica

> ✎ Explique cómo orienta la política sus objetivos de calidad y cómo se asegura de que todos la conozcan, por ejemplo en la acogida de nuevas incorporaciones y en las reuniones de equipo.
)tpl",
    R"tpl(---
id: quality-objectives
standard: iso9001-2015
doc_type: SPEC
title: "Objetivos de calidad"
addresses: ["6.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Estos son los objetivos de calidad de {{company}} para el periodo en curso. Se derivan de nuestra política de calidad, son medibles y se revisan al menos una vez al año.

## De dónde surgen nuestros objetivos

> ✎ Indique a qué compromisos de la política de calidad, a qué riesgos y a qué oportunidades responden los objetivos.

## Objetivos

> ✎ Duplique el bloque siguiente para cada objetivo y numere los objetivos correlativamente.

### Objetivo 1 —

- **Objetivo:**
- **Indicador y meta:**
- **Acciones:**
- **Recursos necesarios:**
- **Responsable:**
- **Plazo:**
- **Cómo evaluamos el resultado:**

## Seguimiento

> ✎ Indique cuándo y quién revisa el avance y dónde se registran los resultados.
)tpl",
    R"tpl(---
id: measuring-resources
standard: iso9001-2015
doc_type: REC
title: "Calibración y equipos de medición"
addresses: ["7.1.5.1"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

En {{company}} calibramos o verificamos los equipos cuyas mediciones sirven para demostrar la conformidad de nuestros productos y servicios. Este registro recoge esos equipos y el resultado de sus controles.

## Cómo mantenemos los equipos aptos para el uso

> ✎ Describa cómo decide qué equipos deben calibrarse o verificarse, frente a qué patrón y con qué frecuencia.

> ✎ Indique qué hace cuando un equipo está fuera de tolerancia, incluido cómo evalúa los resultados medidos con él desde su último control correcto.

## Equipos

> ✎ Duplique el bloque siguiente para cada equipo.

### Equipo —

- **Número de identificación:**
- **Ubicación:**
- **Rango de medida y exactitud requerida:**
- **Método de calibración o verificación:**
- **Frecuencia:**
- **Última calibración y resultado:**
- **Próximo vencimiento:**
- **Certificado o referencia:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: competence
standard: iso9001-2015
doc_type: REC
title: "Competencia y formación"
addresses: ["7.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este registro demuestra que las personas que trabajan en {{company}} tienen la competencia que exigen sus tareas, y cómo cubrimos las carencias.

## Competencia requerida por puesto

> ✎ Para cada puesto, describa la educación, la formación y la experiencia requeridas, o remita a las descripciones de puesto donde se recogen.

## Cómo desarrollamos la competencia

> ✎ Describa cómo planifica la acogida, la formación y el acompañamiento, y cómo comprueba que han sido eficaces.

## Personas

> ✎ Duplique el bloque siguiente para cada persona.

### Persona —

- **Puesto:**
- **Competencia requerida:**
- **Evidencias (educación, formación, experiencia):**
- **Formación realizada y fecha:**
- **Eficacia comprobada por y el:**
- **Próximo paso de desarrollo:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: operational-control
standard: iso9001-2015
doc_type: REC
title: "Registros operativos"
addresses: ["8.1"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este registro demuestra que {{company}} realiza su trabajo en condiciones controladas y que lo que entregamos cumple los requisitos.

## Criterios de nuestro trabajo

> ✎ Describa los criterios de sus procesos y de aceptación de productos y servicios, o remita a los documentos que los fijan.

## Cambios planificados y trabajos externalizados

> ✎ Explique cómo controla los cambios planificados en sus operaciones y el trabajo que otros realizan por cuenta de su empresa.

## Pedidos

> ✎ Duplique el bloque siguiente para cada pedido.

### Pedido —

- **Cliente:**
- **Producto o servicio:**
- **Requisitos y criterios aplicados:**
- **Realizado por y el:**
- **Resultado de la inspección:**
- **Desviaciones y acciones:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: requirements-review
standard: iso9001-2015
doc_type: REC
title: "Revisión de los requisitos del cliente"
addresses: ["8.2.3"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Antes de comprometernos a suministrar, {{company}} se asegura de que los requisitos del cliente están claros y de que podemos cumplirlos. Este registro conserva el resultado de esas revisiones.

## Cómo revisamos

> ✎ Describa quién revisa qué consultas, pedidos y contratos y qué se comprueba: los requisitos indicados, el uso previsto, los requisitos legales y los propios.

## Pedidos

> ✎ Duplique el bloque siguiente para cada pedido.

### Pedido —

- **Cliente y referencia:**
- **Fecha de la revisión:**
- **Requisitos revisados:**
- **Diferencias resueltas:**
- **Cambios en los requisitos:**
- **Revisado por:**
- **Resultado:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: design-development
standard: iso9001-2015
doc_type: REC
title: "Registros de diseño y desarrollo"
addresses: ["8.3"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este registro muestra cómo {{company}} planifica y controla el diseño y desarrollo de sus productos y servicios, desde los primeros datos de partida hasta el resultado aprobado.

## Cómo se desarrolla un proyecto

Cada proyecto se planifica, revisa, verifica y valida antes de liberar su resultado. Los cambios que surgen por el camino se registran con su justificación y su aprobación.

## Proyectos

> ✎ Duplique el bloque siguiente para cada proyecto.

### Proyecto —

- **Planificación (etapas, responsabilidades, calendario):**
- **Datos de partida (función, desempeño, requisitos legales):**
- **Revisiones y resultados:**
- **Verificación y resultados:**
- **Validación y resultados:**
- **Resultados del diseño:**
- **Cambios y su aprobación:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: external-providers
standard: iso9001-2015
doc_type: REC
title: "Evaluación de proveedores"
addresses: ["8.4"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

{{company}} selecciona y evalúa a los proveedores cuyos productos y servicios forman parte de lo que entregamos, y hace un seguimiento de su desempeño. Este registro conserva las evaluaciones y lo que se derivó de ellas.

## Criterios

> ✎ Describa sus criterios de selección, evaluación, seguimiento y reevaluación de proveedores, por ejemplo calidad, cumplimiento de plazos y precio.

## Proveedores

> ✎ Duplique el bloque siguiente para cada proveedor.

### Proveedor —

- **Productos o servicios suministrados:**
- **Fecha de la evaluación:**
- **Resultado según los criterios:**
- **Valoración global:**
- **Acciones acordadas:**
- **Próxima evaluación:**
- **Evaluado por:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: traceability
standard: iso9001-2015
doc_type: REC
title: "Identificación y trazabilidad"
addresses: ["8.5.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Cuando la trazabilidad es importante, {{company}} identifica lo que produce y registra lo que permite reconstruir su historia. Este registro reúne esa información.

## Cómo identificamos lo que producimos

> ✎ Describa cómo identifica los productos y servicios y su estado de inspección desde la producción hasta la entrega, por ejemplo con etiquetas, números de pedido o números de serie.

## Lotes

> ✎ Duplique el bloque siguiente para cada lote.

### Lote —

- **Número de lote o de serie:**
- **Producto:**
- **Materiales utilizados y sus lotes:**
- **Fecha de fabricación:**
- **Estado de inspección:**
- **Entregado a:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: customer-property
standard: iso9001-2015
doc_type: REC
title: "Propiedad del cliente"
addresses: ["8.5.3"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

A veces clientes o proveedores nos confían bienes de su propiedad: materiales, herramientas, equipos, instalaciones, planos o datos personales. {{company}} los cuida mientras están en nuestras manos.

## Cómo los cuidamos

> ✎ Describa cómo identifica, verifica, protege y custodia estos bienes, y cómo informa al propietario si algo se pierde, se deteriora o resulta inadecuado.

## Bienes recibidos

> ✎ Duplique el bloque siguiente para cada bien.

### Bien —

- **Propietario:**
- **Descripción:**
- **Recibido el y estado:**
- **Lugar de custodia:**
- **Pérdida, deterioro o inadecuación:**
- **Propietario informado el:**
- **Devuelto el:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: change-control
standard: iso9001-2015
doc_type: REC
title: "Control de cambios"
addresses: ["8.5.6"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

{{company}} revisa y controla los cambios en la producción y en la prestación del servicio para que lo que entregamos siga cumpliendo los requisitos. Este registro documenta cada cambio.

## Cómo gestionamos los cambios

> ✎ Describa quién puede solicitar un cambio, quién lo evalúa y lo aprueba, y cómo se informa a las personas afectadas.

## Cambios

> ✎ Duplique el bloque siguiente para cada cambio.

### Cambio —

- **Descripción:**
- **Motivo:**
- **Solicitado por y el:**
- **Efectos evaluados:**
- **Aprobado por y el:**
- **Implantado el:**
- **Revisión del resultado:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: product-release
standard: iso9001-2015
doc_type: REC
title: "Liberación de productos y servicios"
addresses: ["8.6"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

{{company}} solo libera productos y servicios al cliente cuando los controles previstos han demostrado que se cumplen los requisitos, o cuando una persona autorizada y, si corresponde, el cliente han aprobado otra cosa.

## Controles previstos

> ✎ Describa los controles previos a la liberación y los criterios de aceptación que se les aplican.

## Liberaciones

> ✎ Duplique el bloque siguiente para cada lote o pedido.

### Lote —

- **Producto o servicio:**
- **Controles realizados:**
- **Criterios de aceptación cumplidos:**
- **Liberado por:**
- **Fecha de liberación:**
- **Concesión, si la hay:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: nonconforming-outputs
standard: iso9001-2015
doc_type: REC
title: "Salidas no conformes"
addresses: ["8.7"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Cuando algo que produce {{company}} no cumple sus requisitos, lo identificamos y lo mantenemos bajo control para que no se use ni se entregue por error. Este registro describe cada caso y la decisión tomada.

## Cómo tratamos las salidas no conformes

> ✎ Describa cómo identifica y separa las salidas no conformes y quién decide si se corrigen, se retienen, se devuelven o se liberan mediante concesión.

## Casos

> ✎ Duplique el bloque siguiente para cada caso.

### Caso —

- **Detectado el y por:**
- **Producto o servicio:**
- **Descripción de la no conformidad:**
- **Acción tomada:**
- **Concesión obtenida:**
- **Decidido por:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: performance-evaluation
standard: iso9001-2015
doc_type: REC
title: "Seguimiento y evaluación del desempeño"
addresses: ["9.1"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

{{company}} hace el seguimiento y la medición de lo que nos indica si nuestros procesos y productos funcionan y si nuestros clientes están satisfechos. Este registro reúne los resultados y nuestra evaluación de cada periodo.

## Qué seguimos

> ✎ Enumere qué somete a seguimiento y medición, con qué métodos, cuándo se hace y cuándo se analizan los resultados.

## Periodos

> ✎ Duplique el bloque siguiente para cada periodo.

### Periodo —

- **Satisfacción del cliente:**
- **Conformidad de productos y servicios:**
- **Desempeño de los procesos:**
- **Avance de los objetivos de calidad:**
- **Desempeño de los proveedores:**
- **Conclusiones y mejoras:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: internal-audit
standard: iso9001-2015
doc_type: REC
title: "Informe de auditoría interna"
addresses: ["9.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este informe recoge una auditoría interna de nuestro sistema de gestión de la calidad: qué se examinó, qué se encontró y qué acordamos hacer en consecuencia.

## Alcance y criterios

> ✎ Indique los procesos, centros y periodo cubiertos y los requisitos frente a los que se auditó.

## Auditor y personas entrevistadas

> ✎ Indique el auditor y las personas entrevistadas. Nadie audita su propio trabajo.

## Desarrollo de la auditoría

> ✎ Describa el método: entrevistas, observación en el lugar de trabajo y registros revisados por muestreo.

## Hallazgos

> ✎ Registre cada hallazgo con su evidencia e indique si es una no conformidad, una observación o una oportunidad de mejora.

## Puntos fuertes

> ✎ Anote las prácticas que funcionan bien y conviene mantener.

## Conclusión y seguimiento

> ✎ Resuma si el sistema es conforme y eficaz, y enumere las correcciones y acciones correctivas acordadas, cada una con un responsable y una fecha.

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: management-review
standard: iso9001-2015
doc_type: REC
title: "Revisión por la dirección"
addresses: ["9.3"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

A intervalos planificados, la alta dirección de {{company}} revisa el sistema de gestión de la calidad para asegurarse de que sigue siendo adecuado para nuestro negocio, funciona como se espera y respalda el rumbo que queremos tomar. Este registro conserva lo que examinamos y lo que decidimos.

## Cómo realizamos la revisión

> ✎ Describa con qué frecuencia se celebra la revisión, quién participa y qué se prepara, por ejemplo acciones abiertas, resultados de auditorías, opiniones de los clientes e indicadores.

## Revisiones

> ✎ Duplique el bloque siguiente para cada revisión.

### Revisión —

- **Fecha y participantes:**
- **Acciones de revisiones anteriores:**
- **Cambios en nuestro contexto:**
- **Desempeño y eficacia:**
- **Recursos:**
- **Riesgos y oportunidades:**
- **Oportunidades de mejora:**
- **Decisiones y acciones:**

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
    R"tpl(---
id: corrective-action
standard: iso9001-2015
doc_type: REC
title: "Cómo tratamos las no conformidades"
addresses: ["10.2"]
---
# {{title}}

> ✎ Esta es una plantilla de partida. Sustituya cada nota marcada con el lápiz por su propio contenido y después bórrela. El documento no se puede liberar mientras quede alguna.

Este documento describe cómo trata {{company}} una no conformidad, tanto si procede de una reclamación como de una auditoría, un control o nuestra propia observación, y cómo nos aseguramos de que no se repita.

## Cómo se desarrolla un caso

1. Quien detecta la no conformidad la comunica, y esta queda registrada.
2. Reaccionamos de inmediato: contenemos y corregimos el problema y nos ocupamos de sus consecuencias.
3. Buscamos la causa y comprobamos si existen problemas similares en otros lugares o si podrían producirse.
4. Decidimos acciones correctivas proporcionadas a los efectos y las llevamos a cabo.
5. Comprobamos si las acciones han sido eficaces y actualizamos los riesgos, las oportunidades y el sistema cuando es necesario.

> ✎ Adapte los pasos a la forma de trabajar de su empresa e indique un responsable para cada uno.

## Conservación

> ✎ Indique durante cuánto tiempo se conservan estos registros y dónde se archivan.
)tpl",
};

}  // namespace pexa::templates::texts
