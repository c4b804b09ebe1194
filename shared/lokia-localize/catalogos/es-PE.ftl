### Catálogo de mensajes incorporado de pelmo y keldo — locale es-PE (español del Perú, con voseo).
###
### Identifiers are kebab-case ASCII English words and stable: code names a
### message only by its identifier, and the translation lives here. The three
### catalogs hold the same identifiers, in the same order, with the same
### placeholders. Words between percent signs (%order%, %site%…) are not
### placeholders: whoever receives the text fills them in later.


## Panel screens: sign-in, board, entries, media

pelmo-login-title = Entrá al panel
pelmo-login-user = Usuario
pelmo-login-password = Contraseña
pelmo-login-submit = Entrar
pelmo-login-bad = Usuario o contraseña incorrectos
pelmo-login-wait = Demasiados intentos: esperá { $s } s
pelmo-login-stale = La pantalla de ingreso había vencido: escribí de nuevo tu usuario y tu contraseña
pelmo-logout = Salir
pelmo-board = Tablero
pelmo-type-entries =
    { $n ->
        [one] { $n } entrada
       *[other] { $n } entradas
    }
# Composed: pelmo-state- followed by the state's name.
pelmo-state-draft = Borrador
pelmo-state-review = En revisión
pelmo-state-approved = Aprobada
pelmo-state-published = Publicada
pelmo-state-archived = Archivada
pelmo-stale = Traducción desactualizada: el idioma base cambió desde que se tradujo
pelmo-missing-lang = Falta { $lang }
pelmo-new = Nueva entrada
pelmo-new-key = Clave (a-z, 0-9, - y _)
pelmo-create = Crear
pelmo-save = Guardar
pelmo-conflict = Alguien guardó este archivo mientras lo editabas. Lo suyo está a la izquierda y lo tuyo a la derecha: no se perdió nada.
pelmo-body = Cuerpo
pelmo-slug = Dirección (slug)
pelmo-state = Estado
pelmo-preview = Vista previa
pelmo-base-version = Versión base ({ $lang })
pelmo-mark-current = Marcar como al día
pelmo-media = Medios
pelmo-upload = Subir
pelmo-upload-type = Ese tipo de archivo no se puede subir: .{ $ext }
pelmo-upload-too-big = El archivo pasa el límite de { $tope }
pelmo-upload-broken = La imagen está dañada: no se puede subir sin revisar lo que lleva adentro
pelmo-in-use =
    { $n ->
        [one] usado { $n } vez
       *[other] usado { $n } veces
    }
pelmo-forbidden = No tenés permiso para hacer esto
pelmo-not-found = No encontrado
pelmo-bad-key = Ese nombre no vale: solo a-z, 0-9, - y _
pelmo-exists = Ya existe
pelmo-media-file = Archivo para subir
pelmo-done-uploaded = Se subió como { $name }.
pelmo-media-outside = La carpeta de medios { $path } queda fuera de la carpeta del sitio: el panel no escribe ahí
pelmo-errors = Errores
pelmo-warnings = Avisos
pelmo-pages = Páginas
pelmo-static-site =
    { $n ->
        [one] Sitio espejo: { $n } página
       *[other] Sitio espejo: { $n } páginas
    }
pelmo-new-page = Nueva página
pelmo-new-page-hint = La página nueva es copia de otra: después la editás en su lugar. No aparece en ningún menú hasta que la enlaces desde uno.
pelmo-new-page-from = Copia de
pelmo-new-page-path = Dirección (a-z, 0-9, - y _; / para carpetas)
pelmo-new-page-title = Título de la pestaña (opcional)
pelmo-new-page-bad = No se pudo crear la página
pelmo-blocks-bad = No se pudieron leer los bloques de «{ $field }»: { $error }. No se guardó nada.
pelmo-skip-to-content = Saltar al contenido
pelmo-mark-reviewed = La revisé: se puede publicar
pelmo-lang-self = Español
pelmo-lang-choose = Idioma del panel
pelmo-preview-no-commit = Esa versión no está en el historial del sitio.
pelmo-preview-no-history = Este panel no guarda el historial del sitio.
pelmo-new-type = Tipo
pelmo-new-page-example = retiros/nuevo-retiro
pelmo-mirror-root-outside = La raíz del espejo { $root } queda fuera de la carpeta del sitio: el panel no lee ni escribe ahí


## Panel publishing, history and comparison

pelmo-publish = Publicar
pelmo-publish-defects =
    { $n ->
        [one] No se puede publicar: { $n } error
       *[other] No se puede publicar: { $n } errores
    }
pelmo-publish-nothing = No hay nada que publicar
pelmo-publish-enter = Agregados
pelmo-publish-leave = Quitados
pelmo-publish-change = Cambiados
pelmo-publish-done = Publicado: { $hash }
pelmo-publish-nokey = Este panel no tiene llave de firma: lo de arriba queda solo propuesto, y quien tenga la llave lo publica con pelmo publish.
pelmo-after-failed = Publicado, pero falló el paso de después: { $error }
pelmo-history = Historial
pelmo-rollback = Volver a la publicación anterior
pelmo-rollback-nothing = No hay nada publicado: no hay a qué volver.
pelmo-rollback-first = Es la primera publicación: no hay una anterior a la que volver.
pelmo-rollback-gone = La publicación anterior ya no está completa en el servidor: el sitio sigue como está.
pelmo-control-down = El socket de control de keldo no responde: { $error }. ¿Está corriendo `keldo serve`?
pelmo-done-rolled-back = Se volvió a la publicación anterior: ahora se sirve { $name }.
pelmo-restore-folder = Devolver la carpeta a esta versión
pelmo-restore-offer = El sitio muestra la versión { $hash }. La carpeta sigue como estaba: si publicás sin tocar nada, vuelve el contenido anterior. Devolverla deja la carpeta igual a esa versión.
pelmo-restore-unpublished =
    { $n ->
        [one] La carpeta tiene { $n } cambio sin publicar que se pierde al devolverla (cada archivo guarda una copia en sus versiones):
       *[other] La carpeta tiene { $n } cambios sin publicar que se pierden al devolverla (cada archivo guarda una copia en sus versiones):
    }
pelmo-restore-overwrite = Sí, pisar los cambios sin publicar
pelmo-restore-confirm-needed = Para devolver la carpeta, confirmá que se pisan los cambios sin publicar.
pelmo-restore-not-mirror = Solo la carpeta de un sitio espejo puede volver a una versión publicada: la fuente de un sitio generado no sale del árbol.
pelmo-restore-folder-done = La carpeta ahora coincide con la versión { $hash }: { $written } archivos escritos y { $removed } quitados. Cada uno guardó su copia anterior.
pelmo-restore-missing = La versión { $hash } ya no está en el almacén
pelmo-diff = Qué cambió
pelmo-diff-between = De la versión { $from } a la { $to }
pelmo-diff-compare = Comparar
pelmo-diff-from = Desde
pelmo-diff-to = Hasta
pelmo-diff-pick = Elegí dos versiones para compararlas
pelmo-diff-new = Páginas nuevas
pelmo-diff-removed = Páginas quitadas
pelmo-diff-changed = Páginas cambiadas
pelmo-diff-markup-only =
    { $n ->
        [one] { $n } página cambió solo en su HTML, no en el texto que ve quien lee
       *[other] { $n } páginas cambiaron solo en su HTML, no en el texto que ve quien lee
    }
pelmo-diff-other-files =
    { $n ->
        [one] { $n } archivo que no es página (estilos, imágenes, fuentes) se agregó, se quitó o cambió
       *[other] { $n } archivos que no son páginas (estilos, imágenes, fuentes) se agregaron, se quitaron o cambiaron
    }
pelmo-diff-none = Las dos versiones tienen el mismo contenido
pelmo-history-of =
    { $n ->
        [one] Historial de esta página ({ $n } versión)
       *[other] Historial de esta página ({ $n } versiones)
    }
pelmo-history-none = Todavía no hay versiones guardadas de esta página.
pelmo-history-restore = Volver a esta versión
pelmo-history-current = actual
pelmo-history-start = el sitio tal como estaba al empezar la historia
pelmo-done-restored = Se devolvió { $name } a una versión anterior.
pelmo-done-created = Se creó { $name }.
pelmo-done-current = Traducción marcada al día.
pelmo-done-reviewed = Marcada como revisada.
pelmo-conflict-yours = Tu versión (no guardada)
pelmo-after-timeout = tardó más de 5 minutos y se detuvo
pelmo-restore-done = Restaurado en { $dir }: { $files } archivos, { $mb } MB, en { $s } s.
pelmo-restore-next = Para arrancar el panel sobre lo restaurado:
pelmo-restore-functions = Los envíos de formularios y los pedidos están en { $dir }: juntalos con el directorio de funciones de keldo con keldo detenido, o apuntá keldo a esa carpeta.


## Panel page editing: in-place editor, formatting, palette, contrast, typefaces, blocks

pelmo-edit = Editar
pelmo-edit-save = Guardar
pelmo-edit-saving = Guardando…
pelmo-edit-saved = Guardado
pelmo-edit-discard = Descartar
pelmo-edit-hint = Hacé clic en un texto para editarlo, o en una imagen para cambiarla.
# Counted: the editing layer puts the number in place of { $n }.
pelmo-edit-changes = { $n } cambios sin guardar
pelmo-edit-link = Enlace
pelmo-edit-image = Imagen
pelmo-edit-uploading = Subiendo…
pelmo-edit-uploaded = Subido
pelmo-edit-failed = No se pudo guardar
pelmo-edit-images = Subir imágenes
pelmo-edit-parent = Elegir el elemento que lo contiene
pelmo-edit-child = Volver al elemento de adentro
pelmo-edit-duplicate = Duplicar
pelmo-edit-up = Subir
pelmo-edit-down = Bajar
pelmo-edit-remove = Borrar
pelmo-fmt-bold = Negrita
pelmo-fmt-italic = Cursiva
pelmo-fmt-link-prompt = Dirección del enlace
pelmo-fmt-ul = Lista con viñetas
pelmo-fmt-ol = Lista numerada
pelmo-fmt-h2 = Título
pelmo-fmt-h3 = Subtítulo
pelmo-fmt-para = Párrafo
pelmo-fmt-quote = Cita
pelmo-fmt-colors = Colores del sitio
pelmo-fmt-clear = Quitar formato
pelmo-fmt-not-block = Eso solo se aplica a un párrafo, un título, una cita o una lista
pelmo-palette = Paleta
pelmo-palette-apply = Aplicar colores
pelmo-palette-save-first = Primero guardá los cambios de la página
pelmo-palette-applied = Paleta aplicada: { $n } cambios en las hojas de estilo del sitio
pelmo-palette-bad = Los colores van como #rrggbb
pelmo-contrast-ok = Todos los textos se leen bien (WCAG AA)
pelmo-contrast-bad = { $n } pares de texto y fondo no se leen bien (WCAG AA)
pelmo-contrast-unmeasured = { $n } textos sobre una imagen, sin medir
pelmo-contrast-show = Mostrarlos
pelmo-edit-publish-now = Publicar ahora
pelmo-palette-use = { $page } elementos de esta página lo usan · { $site } veces en las hojas de estilo del sitio
pelmo-fonts = Tipografías
pelmo-fonts-titles = títulos
pelmo-fonts-text = texto
pelmo-fonts-other = otro
pelmo-fonts-local = servida desde la carpeta
pelmo-fonts-from-google = pedida a Google Fonts
pelmo-fonts-system = la tiene el sistema de quien visita
pelmo-fonts-missing = el sitio la nombra y nada la sirve: se pinta la de reemplazo
pelmo-fonts-apply = Aplicar tipografías
pelmo-fonts-applied = Tipografía cambiada: { $n } cambios en las hojas de estilo del sitio
pelmo-fonts-bad = Un nombre de familia solo lleva letras, dígitos, espacios y guiones
pelmo-fonts-fetch = Traer las fuentes a la carpeta
pelmo-fonts-google-left = { $n } pedidos a Google Fonts en el sitio
pelmo-fonts-google-none = Ningún pedido a Google Fonts: las fuentes se sirven desde la carpeta
pelmo-fonts-fetched = { $n } archivos de fuentes traídos a la carpeta
pelmo-fonts-fetch-failed = No se pudieron traer las fuentes
pelmo-fonts-not-found = No están en Google Fonts: { $n }
pelmo-edit-conflict = Alguien más cambió esta página mientras editabas: recargá y volvé a hacer el cambio
pelmo-edit-back = Volver al panel
pelmo-edit-this = Editar esta página
pelmo-edit-bad-page = Esa página no existe en el sitio
pelmo-edit-bad-path = Un cambio no cae en ningún elemento de la página
pelmo-ed-blocks = Bloques
pelmo-ed-edit-blocks = Editar los bloques de la página
pelmo-ed-add = Agregar bloque
pelmo-ed-add-item = Agregar elemento
pelmo-ed-defects = Esto hay que arreglarlo antes de guardar
pelmo-ed-empty = Esta página todavía no tiene bloques: elegí uno abajo y agregalo.
pelmo-ed-contrast = Contraste (WCAG AA)
pelmo-ed-base = Marcado: tu propio color; sin marcar: el de la base
pelmo-ed-reads = se lee bien
pelmo-ed-not-reads = no se lee bien: impide publicar
pelmo-ed-theme = Tema
pelmo-ed-no-base = La entrada no tiene versión en el idioma base.


## Panel translation

pelmo-translate = Traducir con { $model }
pelmo-retranslate = Traducir de nuevo con { $model }
pelmo-translate-human = Esta traducción la escribió una persona: no se reemplaza por la del modelo.
pelmo-translate-empty = No hay nada que traducir: el idioma base no tiene cuerpo ni campos de texto.
pelmo-translate-failed = La traducción falló: { $error }
pelmo-assisted-notice = { $model } tradujo esto y nadie lo revisó todavía: no se publica hasta que un editor lo marque revisado (mientras tanto el sitio muestra el idioma base).
pelmo-translate-no-json = el modelo no devolvió un objeto JSON
pelmo-translate-bad-json = el JSON del modelo no se puede leer ({ $error })
pelmo-translate-missing = el modelo no devolvió «{ $field }»


## Panel users and roles

pelmo-users = Usuarios
pelmo-user = Usuario
pelmo-users-role = Rol
pelmo-users-password = Contraseña nueva
pelmo-users-sessions = Sesiones
pelmo-users-you = vos
pelmo-users-change = Cambiar
pelmo-users-open =
    { $n ->
        [one] { $n } abierta en este panel
       *[other] { $n } abiertas en este panel
    }
pelmo-users-revoke = Cerrar sus sesiones
pelmo-users-sure = Sí, borrar
pelmo-users-delete = Borrar
pelmo-users-add = Agregar usuario
pelmo-users-note = Las contraseñas tienen al menos 10 caracteres. Cambiar la contraseña o cerrar las sesiones saca a esa persona de todos los paneles que usan este archivo de usuarios, en su siguiente pedido; un cambio de rol rige desde el siguiente pedido.
pelmo-users-bad-name = Los nombres usan minúsculas, dígitos, punto, guion o guion bajo, hasta 40.
pelmo-users-exists = Ya hay un usuario con ese nombre.
pelmo-done-user-added = Se agregó a { $name }.
pelmo-done-user-role = Cambió el rol de { $name }.
pelmo-done-user-password = Nueva contraseña para { $name }; sus sesiones se cerraron.
pelmo-done-user-revoked = Se cerraron las sesiones de { $name }.
pelmo-done-user-deleted = Se borró a { $name }.
pelmo-done-agent-added = Se agregó el agente { $name }.
pelmo-done-agent-revoked = Se revocó el agente { $name }.
pelmo-users-last-admin = Es el último admin: borrarlo o cambiarle el rol dejaría a nadie que pueda administrar el panel.
# Composed: pelmo-role- followed by the role's file name.
pelmo-role-author = autor
pelmo-role-editor = editor
pelmo-role-admin = admin
pelmo-users-short-password = La contraseña necesita al menos { $n } caracteres.


## Panel proposals, agents and requests

pelmo-proposals = Propuestas
pelmo-proposals-title = Propuestas abiertas ({ $n })
pelmo-proposals-how = Una propuesta es un conjunto de cambios firmado por una persona o un agente, que queda aparte del sitio de trabajo. Un editor la mira, la previsualiza y la aprueba, o la cierra sin aplicarla.
pelmo-proposals-none = No hay propuestas abiertas.
pelmo-proposals-by = de { $who }
pelmo-proposals-preview = Ver cómo queda
# Gist of a proposal's changes; the parts are joined with " · ".
pelmo-gist-new = { $n } archivo(s) nuevo(s)
pelmo-gist-changed = { $n } cambiado(s)
pelmo-gist-gone = { $n } borrado(s)
pelmo-gist-code = { $n } definición(es) de código, semver { $bump }
pelmo-gist-none = Sin cambios de archivos.
pelmo-proposal-viewing = Estás viendo la propuesta
pelmo-proposal-back = volver al sitio de trabajo
# Change kinds of a changed file.
pelmo-change-agregado = agregado
pelmo-change-modificado = modificado
pelmo-change-borrado = borrado
pelmo-agents = Agentes
pelmo-agents-how = Un agente es una llave a la que una persona del panel le delega trabajo: toma pedidos de la cola y los deja como propuestas, que aprueba un editor. La delegación va firmada con la llave de quien la otorga, y revocarla corta al agente en el acto.
pelmo-agent-valid = delegado por { $who }, hasta el { $until }
pelmo-agent-revoked = revocado
pelmo-agent-expired = vencido
pelmo-agent-revoke = Revocar
pelmo-agent-name = Nombre del agente
pelmo-agent-key = Su llave pública (hex, 64)
pelmo-agent-days = Días que dura (hasta 30)
pelmo-agent-add = Delegar
pelmo-agent-bad = Los nombres usan minúsculas, dígitos, punto, guion o guion bajo, y la llave son 64 caracteres hex.
pelmo-agent-no-key = Esto se firma con tu llave, y el panel no tiene ninguna abierta para tu sesión: necesita el historial (--history) y que vuelvas a entrar.
pelmo-agent-cut = El agente «{ $name }» está revocado o vencido: lo que firma no se aprueba.
pelmo-requests = Pedidos de trabajo
pelmo-requests-how = La cola de trabajo del sitio: lo que pide un editor, firmado por ella. Un agente lo toma abriendo una propuesta cuyo título empieza con el código del pedido entre corchetes.
pelmo-requests-none = No hay pedidos abiertos.
pelmo-request-what = Qué hay que hacer
pelmo-request-add = Pedir
pelmo-signer-person = firmado por { $who }
pelmo-signer-agent = firmado por el agente { $who }, delegado por { $by }
pelmo-proposal-unknown-key = Firmado por una llave que el panel no conoce: no se aprueba.
pelmo-admin-only-scripts = Solo un administrador puede cambiar estos archivos: deciden qué scripts ejecuta el sitio: { $paths }
pelmo-proposal-approve = Aprobar
pelmo-proposal-close = Cerrar sin aplicar
pelmo-proposal-not-files = Esta propuesta no se puede aplicar: estas rutas no son archivos simples en ella (enlaces o conflictos sin resolver): { $paths }
pelmo-proposal-conflict = Esta propuesta no se puede aplicar: estos archivos cambiaron aquí después de hecha, y sus cambios no se funden con esos: { $paths }. No se aplicó nada.


## Shop pages and order mails (markers such as %order% are filled in later by the shop)

pelmo-shop-from = desde { $price }
pelmo-shop-variant = Variante
pelmo-shop-quantity = Cantidad
pelmo-shop-add = Agregar al carrito
pelmo-shop-sold-out = Agotado
pelmo-shop-added = Agregado al carrito
pelmo-shop-see-cart = Ver el carrito
pelmo-shop-cart = Carrito
pelmo-shop-empty = El carrito está vacío.
pelmo-shop-product = Producto
pelmo-shop-price = Precio
pelmo-shop-subtotal = Subtotal
pelmo-shop-total = Total
pelmo-shop-remove = Quitar
pelmo-shop-name = Nombre
pelmo-shop-email = Correo
pelmo-shop-phone = Teléfono o WhatsApp
pelmo-shop-note = Nota (dirección de entrega, talla, lo que haga falta)
pelmo-shop-contact-hint = Un correo o un teléfono, para avisarte cuando el pedido esté listo.
pelmo-shop-order = Hacer el pedido
pelmo-shop-sending = Enviando el pedido…
pelmo-shop-done = Pedido %order% recibido. Gracias.
pelmo-shop-pay = Cómo pagar
pelmo-shop-estimate = La tienda confirma el total final cuando recibe el pedido.
pelmo-shop-err-name = Falta tu nombre.
pelmo-shop-err-contact = Dejá un correo o un teléfono para poder ubicarte.
pelmo-shop-err-email = Ese correo no parece un correo.
pelmo-shop-err-unavailable = «%product%» está agotado: quitalo del carrito para seguir.
pelmo-shop-err-product = «%product%» ya no está en la tienda: quitalo del carrito para seguir.
pelmo-shop-err-limit = Demasiados pedidos seguidos desde aquí: probá de nuevo en un rato.
pelmo-shop-err-other = No se pudo enviar el pedido. Probá de nuevo en un momento.
pelmo-shop-gone = Algo de tu carrito ya no está en la tienda, así que lo quitamos.
pelmo-shop-noscript = El carrito necesita JavaScript.
pelmo-shop-paypal = Pagar con PayPal
pelmo-shop-or-instructions = O, si preferís, pagá así:
pelmo-shop-verifying = Confirmando el pago…
pelmo-shop-paid = Pago recibido: el pedido %order% está pagado. Gracias.
pelmo-shop-not-paid = El pago del pedido %order% no pasó. El pedido quedó guardado: podés pagar con las instrucciones o escribirnos.
pelmo-shop-cancelled = Cancelaste el pago. El pedido %order% quedó guardado: podés pagar con las instrucciones o escribirnos.
pelmo-shop-mail-new-subject = Pedido nuevo %order%
pelmo-shop-mail-new-body =
    %name% (%contact%) hizo un pedido:
    %lines%
    Total: %total%
    Nota: %note%
pelmo-shop-mail-paid-subject = El pedido %order% está pagado
pelmo-shop-mail-paid-body =
    El pedido %order% está pagado.
    %name% (%contact%):
    %lines%
    Total: %total%
    Nota: %note%
pelmo-shop-mail-open = Ver el pedido


## Form submission mails

pelmo-forms-mail-subject = Mensaje nuevo de %site%
pelmo-forms-mail-body = Llegó un mensaje desde %page% en %site%:


## Panel orders

pelmo-orders = Pedidos
pelmo-orders-title = Pedidos ({ $n })
pelmo-orders-none = Todavía no hay pedidos.
pelmo-orders-unreadable = No se pueden leer los pedidos: { $error }
pelmo-orders-all = Todos
pelmo-orders-buyer = Quién
pelmo-orders-lines = Qué
pelmo-orders-state = Estado
pelmo-orders-change = Cambiar
# Composed: pelmo-order- followed by the order state.
pelmo-order-new = Nuevo
pelmo-order-paid = Pagado
pelmo-order-shipped = Enviado
pelmo-order-cancelled = Cancelado
pelmo-order-mark-shipped = Marcar enviado
pelmo-order-tracking = Número de seguimiento (opcional)
pelmo-order-mail-sent = correo a { $to }
pelmo-order-mail-failed = el correo no salió: { $error }
pelmo-order-shipped-mail-subject = Tu pedido %order% está en camino
pelmo-order-shipped-mail-body =
    Hola, %name%: tu pedido %order% ya salió.
    %lines%
    %tracking%
    Gracias por tu compra.
pelmo-order-shipped-mail-tracking = Número de seguimiento: %tracking%


## Panel visits

pelmo-visits = Visitas
pelmo-visits-title =
    { $n ->
        [one] Visitas del último { $n } día
       *[other] Visitas de los últimos { $n } días
    }
pelmo-visits-days =
    { $n ->
        [one] { $n } día
       *[other] { $n } días
    }
pelmo-visits-views =
    { $n ->
        [one] { $n } página vista
       *[other] { $n } páginas vistas
    }
pelmo-visits-addresses =
    { $n ->
        [one] { $n } dirección
       *[other] { $n } direcciones distintas
    }
pelmo-visits-how = Salen del registro de accesos del servidor: sin cookies ni scripts en el sitio. Una dirección distinta no es una persona: dos personas detrás del mismo router cuentan como una, y una persona con celular y laptop cuenta como dos. Las direcciones nunca se muestran.
pelmo-visits-none = Nadie vio una página del sitio en este período (sin contar robots).
pelmo-visits-by-day = Por día (UTC)
pelmo-visits-day = Día
pelmo-visits-views-col = Vistas
pelmo-visits-addresses-col = Direcciones
pelmo-visits-pages = Páginas más vistas
pelmo-visits-from = De dónde vienen
pelmo-visits-from-col = Sitio de origen
pelmo-visits-direct = Directo, o sin decir de dónde
pelmo-visits-discarded = Sin contar: { $robots } pedidos de robots que se declaran como tales; { $unreadable } líneas del registro no se pudieron leer.
pelmo-visits-unreadable = No se puede leer el registro de accesos: { $error }


## Panel form submissions

pelmo-forms = Envíos
pelmo-forms-title = Envíos de formularios: { $n }
pelmo-forms-none = Todavía no llegó ningún envío.
pelmo-forms-when = Cuándo (UTC)
pelmo-forms-page = Página
pelmo-forms-csv = Descargar como CSV
pelmo-forms-unreadable = No se pudo leer el almacén de envíos ({ $path }): { $error }


## Reader comments (panel and the page's comment script)

pelmo-comments = Comentarios
pelmo-comments-empty = Todavía nadie comentó.
pelmo-comments-approve = Aprobar
pelmo-comments-hide = Ocultar
pelmo-comments-pending = En espera
pelmo-comments-approved = Aprobado
pelmo-comments-hidden = Oculto
pelmo-comments-paragraph = párrafo { $n }
pelmo-comments-js-comment = Comentar
pelmo-comments-js-login = Entrá con tu cuenta para comentar
pelmo-comments-js-name = Tu nombre, tal como se va a mostrar
pelmo-comments-js-placeholder = Lo que querés decir sobre este párrafo
pelmo-comments-js-send = Enviar
pelmo-comments-js-sent = Gracias: tu comentario espera aprobación
pelmo-comments-js-failed = No se pudo enviar el comentario
pelmo-comments-js-nokey = Este navegador no puede firmar con Ed25519: probá con uno más nuevo


## Reader accounts (the site's account page and its mails)

pelmo-acc-title = Tu cuenta
pelmo-acc-reset-title = Una contraseña nueva
pelmo-acc-login-title = Entrar
pelmo-acc-signup-title = Crear una cuenta
pelmo-acc-forgot-title = ¿Olvidaste tu contraseña?
pelmo-acc-email = Correo
pelmo-acc-password = Contraseña
pelmo-acc-new-password = Contraseña nueva (10 caracteres o más)
pelmo-acc-login-button = Entrar
pelmo-acc-signup-button = Crear la cuenta
pelmo-acc-forgot-button = Mandame el enlace
pelmo-acc-reset-button = Guardar la contraseña
pelmo-acc-noscript = Estas páginas necesitan JavaScript para entrar y para crear una cuenta.
pelmo-acc-sending = Enviando…
pelmo-acc-ok-signup = Listo: te mandamos un correo con el enlace para confirmar la cuenta.
pelmo-acc-ok-forgot = Si hay una cuenta con ese correo, ya va en camino un enlace para cambiar la contraseña.
pelmo-acc-ok-reset = La contraseña se cambió. Ya podés entrar con la nueva.
pelmo-acc-verified = Tu cuenta está confirmada. Ya podés entrar.
pelmo-acc-invalid = Ese enlace ya no sirve. Pedí otro.
pelmo-acc-err-email = Ese correo no parece válido.
pelmo-acc-err-short = La contraseña necesita al menos 10 caracteres.
pelmo-acc-err-long = La contraseña es demasiado larga.
pelmo-acc-err-credentials = El correo o la contraseña no coinciden.
pelmo-acc-err-unverified = La cuenta todavía no está confirmada: buscá el correo que te mandamos.
pelmo-acc-err-wait = Demasiados intentos. Esperá un momento y probá de nuevo.
pelmo-acc-err-token = El enlace venció o ya se usó. Pedí otro.
pelmo-acc-err-other = No funcionó. Probá de nuevo en un rato.
pelmo-acc-mail-verify-subject = Confirmá tu cuenta en %site%
pelmo-acc-mail-verify-body = Para confirmar tu cuenta en %site%, abrí este enlace: %link% — vale por un día. Si no creaste una cuenta, ignorá este correo.
pelmo-acc-mail-reset-subject = Cambiá tu contraseña en %site%
pelmo-acc-mail-reset-body = Para cambiar tu contraseña en %site%, abrí este enlace: %link% — vale por una hora. Si no lo pediste, ignorá este correo.


## Newsletter (the site's subscription page and its mail)

pelmo-nl-title = El boletín
pelmo-nl-lede = Cuando publicamos algo nuevo, te llega por correo. Nada más.
pelmo-nl-email = Tu correo
pelmo-nl-button = Suscribirme
pelmo-nl-note = Te mandamos un correo para confirmar. Cada boletín trae un enlace para darte de baja con un clic.
pelmo-nl-noscript = Para suscribirte hace falta JavaScript.
pelmo-nl-sending = Enviando…
pelmo-nl-ok = Listo: buscá en tu bandeja el enlace para confirmar.
pelmo-nl-confirmed = Ya estás suscrito. Gracias.
pelmo-nl-unsubscribed = Te diste de baja. No te van a llegar más boletines.
pelmo-nl-invalid = Ese enlace ya no sirve.
pelmo-nl-err-email = Ese correo no parece válido.
pelmo-nl-err-wait = Demasiados intentos desde aquí. Probá de nuevo en un rato.
pelmo-nl-err-other = No funcionó. Probá de nuevo en un rato.
pelmo-nl-mail-subject = Confirmá tu suscripción a %site%
pelmo-nl-mail-body = Para confirmar tu suscripción al boletín de %site%, abrí este enlace: %link% — Si no lo pediste, ignorá este correo.


## Panel newsletter

pelmo-nlp-title = Boletín
pelmo-nlp-count =
    { $n ->
        [one] { $n } suscriptor confirmado ({ $langs }).
       *[other] { $n } suscriptores confirmados ({ $langs }).
    }
pelmo-nlp-today =
    { $n ->
        [one] Hoy salió { $n } correo, de { $cap } por día (el tope del proveedor).
       *[other] Hoy salieron { $n } correos, de { $cap } por día (el tope del proveedor).
    }
pelmo-nlp-no-mail = Para enviar el boletín, el panel necesita la configuración de correo (--mail).
pelmo-nlp-entry = Entrada
pelmo-nlp-sent = Enviado
pelmo-nlp-send = Enviar a los { $n } que faltan
pelmo-nlp-sent-of = a { $n } de { $total }
pelmo-nlp-done =
    { $n ->
        [one] Salió { $n } correo. Faltan { $left }.
       *[other] Salieron { $n } correos. Faltan { $left }.
    }
pelmo-nlp-cap-reached = Se llegó al tope de { $cap } por día: el resto sale mañana, con el mismo botón.
pelmo-nlp-offer = ¿Enviar «{ $title }» a los suscriptores?
# Eight lines: title, summary, the link, then the unsubscribe note after a dash.
pelmo-nlp-mail-body =
    { $title }

    { $summary }

    Leelo: { $url }

    —
    Te llega porque te suscribiste al boletín de { $site }. Para darte de baja: { $unsubscribe }


## Site defects: severity words and reading the site folder

pelmo-def-error = error
pelmo-def-warning = aviso
# A text that does not come from the catalog (a system or TOML error), shown as is.
pelmo-def-raw = { $text }
pelmo-def-unreadable = no se puede leer: { $error }
pelmo-def-no-language = hace falta al menos un idioma
pelmo-def-not-a-folder = { $path } no es una carpeta
pelmo-def-not-md = un archivo de contenido que no es .md
pelmo-def-type-undeclared = el tipo «{ $type }» no está declarado en pelmo.toml
pelmo-def-bad-key = la clave «{ $key }» tiene algo que no es a-z, 0-9, - ni _
pelmo-def-language-undeclared = el idioma «{ $lang }» no está declarado
pelmo-def-no-front-matter = falta la cabecera +++ … +++
pelmo-def-front-matter = cabecera: { $error }
pelmo-def-bad-state = estado «{ $state }»: draft, review, approved, published o archived
pelmo-def-wrong-kind = un valor de tipo equivocado
pelmo-def-state-in-base = el estado va en el archivo del idioma base
pelmo-def-md-and-fabel = la entrada es a la vez un .md y un .fabel: dejá solo uno de los dos
pelmo-def-no-base-file = traducción de «{ $key }» sin archivo del idioma base ({ $base })
pelmo-def-fabel-feature = un .fabel necesita un pelmo compilado con la función fabel


## Site defects: validation of the site file and the entries

pelmo-def-route-no-slug = la ruta del tipo «{ $type }» no tiene {"{"}slug{"}"}: todas sus entradas caerían en la misma URL
pelmo-def-dated-no-date = el tipo «{ $type }» es fechado y no declara un campo date de tipo date
pelmo-def-template-missing = la plantilla «{ $template }» no está en templates/
pelmo-def-feed-type = el feed es del tipo «{ $type }», que no existe
pelmo-def-menu-link = el menú «{ $menu }» enlaza @{ $target }, que no existe
pelmo-def-missing-required-lang = publicada sin «{ $lang }», que es requerido: traducila o volvela a borrador
pelmo-def-unreviewed = publicada sin «{ $lang }» revisada: { $who } hizo la traducción y nadie la revisó; un editor la marca revisada o la entrada vuelve a borrador
pelmo-def-not-translatable = no traducible: va en el archivo del idioma base
pelmo-def-required-empty = requerido y vacío
pelmo-def-variants-shape = va como [[variants]]
pelmo-def-not-a-date = no es una fecha AAAA-MM-DD[THH:MM:SS…]
pelmo-def-media-missing = el archivo de medios «{ $media }» no está en media/
pelmo-def-not-one-of = no es uno de: { $options }
pelmo-def-not-of-kind = no es de tipo { $kind }
pelmo-def-undeclared-field = el tipo «{ $type }» no declara este campo (¿un error de tipeo?)
pelmo-def-access = access es "members" (solo miembros) o "public"
pelmo-def-ambiguous-link = @{ $key } es ambiguo: varios tipos tienen entradas con esa clave; escribí @tipo/{ $key }
pelmo-def-dead-link = enlace a @{ $key }, que no existe
pelmo-def-media-named-missing = nombra media/{ $media }, que no está
pelmo-def-url-taken = la URL { $url } ya es de { $other }
pelmo-def-stale-translation = traducción desactualizada: el idioma base cambió desde que se tradujo
pelmo-def-no-description = sin descripción: og:description sale vacío
pelmo-def-no-semantic-index = sin índice por sentido: el daemon de embeddings no contestó en { $socket } ({ $error }); la búsqueda por palabras sigue andando
pelmo-def-heavy-media = pesa { $mb } MB
pelmo-def-image-too-large = demasiado grande para decodificarla y hacer copias más angostas (más de 512 MiB en píxeles); se publica tal cual


## Site defects: theme (palette pairs, bases, choices) and mail settings

pelmo-def-pair-text-bg = texto sobre el fondo
pelmo-def-pair-text-surface = texto sobre la superficie
pelmo-def-pair-links = enlaces (acento) sobre el fondo
pelmo-def-pair-button = el texto de un botón sobre el acento
pelmo-def-pair-accent2 = el segundo acento sobre el fondo
pelmo-def-no-base = no hay una base «{ $base }» (disponibles: { $options })
pelmo-def-not-a-role = «{ $role }» no es un rol de la paleta (disponibles: { $options })
pelmo-def-not-a-color = { $role } = «{ $value }» no es un color #rrggbb
pelmo-def-x-not-one-of = «{ $value }» no es uno de: { $options }
pelmo-def-unreadable-pair = { $pair } no se lee bien: { $fg } sobre { $bg } da { $ratio }, y WCAG AA pide { $min }
pelmo-def-orders-url = «{ $url }» no es una URL completa (https://…)
pelmo-def-mail-svg = «{ $image }» es SVG, y Gmail y Outlook no lo muestran en un correo: usá PNG o JPG
pelmo-def-mail-not-image = «{ $image }» no parece una imagen (png, jpg, gif o webp)
pelmo-def-mail-http = la imagen va por https: muchos clientes de correo no muestran las http
pelmo-def-not-in-media = «{ $media }» no está en media/


## Site defects: shop prices, stock and variants

pelmo-def-price-kind = no es un precio: lleva un número o un texto como "45.50"
pelmo-def-price-chars = «{ $text }» no es un precio: solo dígitos y un punto, sin moneda ni signo
pelmo-def-price-decimals = «{ $text }» tiene más decimales que la moneda ({ $decimals })
pelmo-def-price-big = «{ $text }» es demasiado grande
pelmo-def-stock = el stock va como número entero, 0 o más
pelmo-def-variant-no-name = variante { $n }: falta el nombre
pelmo-def-variant-repeated = variante «{ $name }» repetida
pelmo-def-variant = variante «{ $name }»: { $what }
pelmo-def-variant-no-price = variante «{ $name }»: sin precio, y el producto tampoco tiene
pelmo-def-unsellable = un producto sin precio y sin variantes no se puede vender
pelmo-def-currency = «{ $currency }» no es un código de moneda ISO 4217 (tres mayúsculas, como USD o PEN)
pelmo-def-decimals = { $n } decimales: van de 0 a 4
pelmo-def-not-a-path = «{ $path }» no es una ruta: empieza con /
pelmo-def-type-missing = el tipo «{ $type }» no existe
pelmo-def-type-no-price = el tipo «{ $type }» no declara ni price ni variants
pelmo-def-payment = «{ $value }» no es un medio de pago que pelmo conozca: { $options }
pelmo-def-not-a-site-language = «{ $lang }» no es un idioma del sitio
pelmo-def-products-later = los productos llegan con la tienda (Q24)


## Site defects: content blocks

pelmo-def-block-unknown-field = { $where }: «{ $key }» no es un campo de este bloque (tiene: { $options })
pelmo-def-block-required = { $where }: «{ $field }» es requerido y está vacío
pelmo-def-block-items-count = { $where }: «{ $field }» lleva entre { $min } y { $max } elementos, tiene { $n }
pelmo-def-block-item-not-table = { $where }: el elemento { $i } de «{ $field }» no es una tabla {"{"} … {"}"}
pelmo-def-item-where = { $where }, { $field } { $i }
pelmo-def-not-bool = no es true ni false
pelmo-def-not-items = no es una lista de elementos
pelmo-def-not-text = no es un texto
pelmo-def-block-field = { $where }: «{ $field }» { $what }
pelmo-def-blocks-not-list = no es una lista de bloques: se escribe [[blocks]] con su kind
pelmo-def-block-not-table = bloque { $n }: no es una tabla [[blocks]]
pelmo-def-block-no-kind = bloque { $n }: falta «kind»
pelmo-def-block-later = bloque { $n }: «{ $kind }» todavía no existe: { $when }
pelmo-def-block-unknown = bloque { $n }: no hay bloques «{ $kind }» (disponibles: { $options })
pelmo-def-block-where = bloque { $n } ({ $kind })
pelmo-def-block-variant = { $where }: la variante { $variant } no existe (disponibles: { $options })
pelmo-def-block-id = { $where }: el id «{ $id }» solo lleva letras, dígitos, - y _


## Site defects: templates and the projection

pelmo-def-tpl-line = línea { $line }: { $what }
pelmo-def-tpl-unclosed = `{"{{"}` nunca se cierra
pelmo-def-tpl-stray-close = `{"{{"}/{ $name }{"}}"}` sin una sección abierta
pelmo-def-tpl-crossed = «{ $closes }» se cierra mientras la sección abierta es «{ $open }» (línea { $line })
pelmo-def-tpl-empty = `{"{{}}"}` vacío
pelmo-def-tpl-open-section = la sección «{ $name }» nunca se cierra
pelmo-def-tpl-missing = no existe
pelmo-def-tpl-cycle = parciales anidados a más de 32 niveles (¿un ciclo?)
pelmo-def-tpl-raw-not-html = `{"{{{"}{ $name }{"}}}"}` no escapa, y «{ $name }» no es HTML: usá `{"{{"}{ $name }{"}}"}`
pelmo-def-tpl-no-partial = el parcial «{ $name }» no existe
pelmo-def-tpl-no-asset = el recurso «{ $path }» no existe
pelmo-def-tpl-unknown-field = línea { $line }: la plantilla nombra entry.{ $field } y el tipo «{ $type }» no tiene ese campo
pelmo-def-tpl-too-deep = secciones anidadas a más de 100 niveles
pelmo-def-no-list-template = el tipo «{ $type }» tiene lista y no hay plantilla «{ $template }»
pelmo-def-output-unknown-type = la salida «{ $path }» nombra el tipo «{ $type }», que no existe
pelmo-def-broken-ref = referencia rota: { $ref }
pelmo-def-in-fabel = esta entrada vive en un .fabel: editala en fabel
pelmo-def-unsafe-path = «{ $path }» podría llevar fuera del sitio
pelmo-def-bad-language-code = «{ $code }» no es un código de idioma
pelmo-def-duplicate-version = otro archivo, { $other }, tiene la misma versión; se usa este
pelmo-def-unwritable-field = el campo «{ $field }» tiene un texto que TOML no puede llevar


## Command line: verb output

# Plural: $n is a number; the variant picks the singular or the plural noun.
pelmo-cli-errors =
    { $n ->
        [one] { $n } error
       *[other] { $n } errores
    }
pelmo-cli-unreadable = no se puede leer la carpeta
pelmo-cli-bad-seed = { $path }: no es una semilla hex de 32 bytes (`keldo keygen` hace una)
pelmo-cli-seed-mode = otros pueden leer { $path } (modo { $mode }); protegela con `chmod 600`
pelmo-cli-created = creado { $dir } — probalo con `pelmo preview { $dir }`
pelmo-cli-check-mirror = ok: { $pages } páginas, { $broken } referencias rotas
pelmo-cli-check-site = ok: { $entries } entradas en { $types } tipos, { $langs } idiomas
pelmo-cli-built = { $files } archivos en { $dir }
pelmo-cli-stale = { $path } no salió de esta construcción: sigue publicado hasta que lo borrés
pelmo-cli-stale-more = { $n } archivos más que esta construcción no hizo
pelmo-cli-unsafe-output = { $path }: esta ruta de salida se iría fuera de la carpeta de salida; no escribo ahí
pelmo-cli-published = publicado { $tree } { $hash } ({ $files } archivos, { $blobs } blobs nuevos)
pelmo-cli-unchanged = sin cambios: { $tree } sigue en { $hash }
pelmo-cli-chrome-missing = --chrome { $path }: no existe
pelmo-cli-no-chrome = --render necesita Chrome y no hay ninguno en el PATH (o pasalo con --chrome)


## Command line: absorbing a site

pelmo-cli-abs-content = { $entries } entradas, { $pages } páginas y { $fixed } páginas fijas; { $media } archivos en media/ — en { $dir }
pelmo-cli-abs-categories = { $n } categorías como etiquetas bajo /category/<x>/
pelmo-cli-abs-shell = el aspecto del sitio en vivo (cabecera, pie y estilos) pasó a las plantillas
pelmo-cli-abs-products = { $n } productos ({ $variants } variantes) en { $currency }
pelmo-cli-abs-products-fixed = { $n } productos quedan como páginas fijas (la tienda no los pudo leer)
pelmo-cli-abs-shop-payment = la tienda todavía no tiene cómo cobrar: agregá a mano instructions o payment en la sección shop de pelmo.toml
pelmo-cli-abs-index = índice de entradas en { $path }
pelmo-cli-abs-drafts = { $n } elementos sin publicar quedaron fuera
pelmo-cli-abs-category-moved = la categoría «{ $wp }» ahora es «{ $q }»: su dirección vieja redirige
pelmo-cli-abs-to-original-entries = { $n } referencias en las entradas todavía apuntan al sitio original
pelmo-cli-abs-forms-content = { $n } páginas fijas tienen un formulario: siguen andando con la función de formularios de keldo
pelmo-cli-abs-check = revisión: { $entries } entradas en { $types } tipos, sin errores
pelmo-cli-abs-redirects-table = { $n } direcciones viejas en _redirects (keldo las sirve desde el árbol)
pelmo-cli-abs-no-target = { $n } sin página propia van a la portada o al índice: { $list }
pelmo-cli-abs-mirror = { $pages } páginas y { $files } recursos ({ $mb } MB) en { $dir }
pelmo-cli-abs-from-sitemaps = { $n } páginas salieron de los sitemaps
pelmo-cli-abs-query-skipped = { $n } páginas con consulta en su dirección no se copiaron: una copia no sirve consultas
pelmo-cli-abs-sitemap-failed = sitemap sin leer: { $url }: { $error }
pelmo-cli-abs-rendered = Chrome cambió { $n } de { $total } páginas al renderizarlas
pelmo-cli-abs-not-rendered = { $url } no se renderizó: { $error }
pelmo-cli-abs-cap = se llegó al límite de archivos o de bytes: la copia está incompleta
pelmo-cli-abs-more-failed = … y { $n } fallidos más
pelmo-cli-abs-to-original = { $n } enlaces al mismo sitio todavía apuntan al original (no son contenido, o no se bajaron)
pelmo-cli-abs-lint = lint: { $pages } páginas, { $broken } referencias rotas
pelmo-cli-abs-forms = { $n } páginas tienen un formulario: los recibe la función de formularios de keldo (ruta en el bloque de abajo)
pelmo-cli-abs-keldo-block = Agregá este bloque a /etc/keldo/keldo.conf; rige cuando el panel publique el árbol «{ $tree }»:
pelmo-cli-abs-redirected = { $n } direcciones del original redirigen (van como rutas en el bloque):


## Command line: panel, users, import, preview, mail

pelmo-cli-unknown-translator = --translator: no conozco «{ $kind }»
pelmo-cli-mock-translator = --translator mock: el eco copia, no traduce; no se ofrece como traducción
pelmo-cli-panel-at = panel en { $addr }
pelmo-cli-users-in-source = --users { $users } queda dentro de --source { $source }: publicar la carpeta llevaría el archivo de usuarios y sus llaves; ponelo afuera
pelmo-cli-history-in-source = --history { $history } queda dentro de --source { $source }: cada commit tomaría la historia misma; ponela afuera
pelmo-cli-password-for = contraseña de { $name }:
pelmo-cli-user-saved = { $name } ({ $role }) guardado en { $path }
pelmo-cli-imported = importadas { $entries } entradas ({ $translations } traducciones, { $drafts } borradores) en { $dir }
pelmo-cli-unsaid = quedó fuera: { $what }
pelmo-cli-imp-field-dropped = { $slug }: el campo «{ $field }» no se trajo
pelmo-cli-imp-not-list = { $file }: se esperaba una lista JSON de entradas
pelmo-cli-imp-no-slug = una entrada sin slug
pelmo-cli-imp-no-body = { $slug }: falta su cuerpo HTML
pelmo-cli-imp-no-body-en = { $slug }: falta el cuerpo en inglés
pelmo-cli-preview-at = vista previa en http://{ $addr }/ (Ctrl-C para salir)
pelmo-cli-rebuilt = reconstruido
pelmo-cli-already-site = { $dir } ya es un sitio (tiene pelmo.toml): no lo piso
pelmo-cli-scaffold-exists = { $path } ya existe: no lo sobrescribo
pelmo-cli-mail-missing = falta { $key }
pelmo-cli-mail-status = Resend contestó { $code }: { $body }
pelmo-cli-mail-net = la red dijo { $error }
pelmo-cli-unavailable = `pelmo { $verb }` todavía no está disponible en esta versión


## Command line: help headings and usage errors

pelmo-help-usage = Uso
pelmo-help-commands = Comandos
pelmo-help-arguments = Argumentos
pelmo-help-options = Opciones
pelmo-help-default = por defecto: { $value }
pelmo-help-possible = valores posibles: { $values }
pelmo-line-error = error
pelmo-line-tip = consejo
pelmo-line-more = Para más información, probá '--help'.
pelmo-line-unknown-arg = argumento inesperado '{ $arg }'
pelmo-line-unknown-command = no hay ningún comando '{ $cmd }'
pelmo-line-missing = faltan estos argumentos obligatorios:
pelmo-line-missing-command = '{ $cmd }' necesita un comando y no se dio ninguno
pelmo-line-commands = comandos: { $values }
pelmo-line-value-missing = '{ $arg }' necesita un valor y no se dio ninguno
pelmo-line-value-invalid = el valor '{ $value }' no vale para '{ $arg }'
pelmo-line-number-empty = está vacío
pelmo-line-number-digit = no es un número entero
pelmo-line-number-big = el número es demasiado grande
pelmo-line-conflict = el argumento '{ $arg }' no se puede usar junto con { $other }
pelmo-line-repeated = el argumento '{ $arg }' se dio más de una vez
pelmo-line-no-equals = '{ $arg }' necesita su valor después de un signo igual
pelmo-line-too-many = un valor de más para '{ $arg }': '{ $value }'
pelmo-line-too-few = '{ $arg }' necesita { $n } valores y recibió { $got }
pelmo-line-wrong-number = '{ $arg }' necesita { $n } valores y recibió { $got }
pelmo-line-utf8 = un argumento no es texto UTF-8 válido
pelmo-line-tip-similar-command = hay un comando parecido: { $similar }
pelmo-line-tip-similar-arg = hay un argumento parecido: { $similar }
pelmo-line-tip-similar-value = hay un valor parecido: { $similar }
pelmo-line-tip-as-value = para pasar '{ $arg }' como valor, escribí '{ $cmd }'
pelmo-line-tip-remove-dashes = el comando '{ $cmd }' existe: para usarlo, sacá el '--' de adelante
pelmo-line-tip-exists = '{ $arg }' existe


## Command line: help texts of verbs and arguments

# Composed: pelmo-help-flag- with help or version, pelmo-help-cmd- with the verb path,
# pelmo-help-arg- with the verb path and the argument name, words joined by "-".
pelmo-help-flag-help = Mostrar la ayuda
pelmo-help-flag-version = Mostrar la versión
pelmo-help-cmd = Gestor de contenido: una carpeta de texto, proyectada a un sitio firmado
pelmo-help-cmd-help = Mostrar esta ayuda, o la ayuda de un verbo
pelmo-help-arg-help-subcommand = El verbo cuya ayuda querés
pelmo-help-cmd-new = Crea una carpeta de sitio, con plantillas y una entrada de ejemplo.
pelmo-help-arg-new-dir = La carpeta del sitio nuevo
pelmo-help-cmd-check = Lee y valida la carpeta: errores y avisos, con archivo y campo.
pelmo-help-arg-check-dir = La carpeta del sitio
pelmo-help-cmd-build = Proyecta el sitio en un directorio.
pelmo-help-arg-build-dir = La carpeta del sitio
pelmo-help-arg-build-out = Dónde se escribe el sitio proyectado
pelmo-help-arg-build-drafts = Incluir borradores (vista previa)
pelmo-help-cmd-preview = Sirve la vista previa en local y la reconstruye cuando algo cambia.
pelmo-help-arg-preview-dir = La carpeta del sitio
pelmo-help-arg-preview-listen = La dirección en la que se sirve la vista previa
pelmo-help-cmd-publish = Publica en keldo: en un almacén local o en el socket de un servidor en marcha.
pelmo-help-arg-publish-dir = La carpeta del sitio
pelmo-help-arg-publish-tree = El nombre del árbol en keldo
pelmo-help-arg-publish-key = La semilla de firma (keldo keygen hace una)
pelmo-help-arg-publish-store = Un almacén de keldo en esta máquina, en lugar del socket
pelmo-help-arg-publish-control = El socket de control de keldo (por defecto /run/keldo/control.sock)
pelmo-help-arg-publish-note = Una nota que se guarda con la versión publicada
pelmo-help-cmd-absorb = Absorbe un sitio ya renderizado (WordPress, Joomla, Drupal, Wix, Squarespace o hecho a mano) como sitio espejo: baja sus páginas y lo que necesitan, deja todo local y escribe pelmo.toml. La carpeta tiene que estar vacía. absorb-wordpress es el mismo verbo.
pelmo-help-arg-absorb-url = La dirección del sitio a absorber
pelmo-help-arg-absorb-dir = La carpeta donde va (vacía o nueva)
pelmo-help-arg-absorb-wait-ms = Milisegundos entre pedidos
pelmo-help-arg-absorb-max-files = La mayor cantidad de archivos a bajar
pelmo-help-arg-absorb-env-proxy = Usar el proxy del entorno (https_proxy); si no, va directo
pelmo-help-arg-absorb-site = El nombre del sitio nuevo, para el bloque de keldo que se imprime
pelmo-help-arg-absorb-tree = El nombre del árbol que va a publicar el panel
pelmo-help-arg-absorb-render = Renderizar cada página con Chrome sin ventana antes de guardarla: entra lo que sus scripts arman al cargar
pelmo-help-arg-absorb-chrome = El Chrome para --render; si no, el primero del PATH
pelmo-help-arg-absorb-as-content = Leer las entradas y páginas por la API REST de WordPress y armar un sitio generado; lo que la API no da queda como página fija
pelmo-help-arg-absorb-external-assets = Traer también lo que el sitio carga de otros dominios (el CDN de Wix o Squarespace), bajo /ext/<dominio>/
pelmo-help-cmd-panel = El panel web (va detrás de keldo).
pelmo-help-arg-panel-source = La carpeta del sitio
pelmo-help-arg-panel-users = El archivo de usuarios del panel
pelmo-help-arg-panel-tree = El nombre del árbol en keldo
pelmo-help-arg-panel-listen = unix:/run/pelmo/panel.sock o 127.0.0.1:8041
pelmo-help-arg-panel-store = Un almacén de keldo en esta máquina, en lugar del socket
pelmo-help-arg-panel-control = El socket de control de keldo
pelmo-help-arg-panel-key = La semilla de firma. Sin ella, el panel propone y no publica
pelmo-help-arg-panel-insecure-cookies = Cookies sin Secure (solo para pruebas locales sin TLS)
pelmo-help-arg-panel-after-publish = Un comando (sh -c) que corre después de publicar o de volver atrás, con PELMO_ACTION, PELMO_TREE, PELMO_HASH, PELMO_SOURCE y PELMO_USER
pelmo-help-arg-panel-forms = El .kv de la función de formularios de keldo (<functions>/forms.kv): los envíos de formularios del sitio, para leerlos desde el panel
pelmo-help-arg-panel-orders = El .kv de la función de compra de keldo (<functions>/checkout.kv): los pedidos de la tienda, para verlos y pasarlos de estado
pelmo-help-arg-panel-accounts = El .kv de la función de cuentas de keldo (<functions>/accounts.kv): las cuentas de lectores, para que comenten los artículos
pelmo-help-arg-panel-orders-state = Dónde guarda el panel el estado de los pedidos (por defecto orders-state.json al lado de --users)
pelmo-help-arg-panel-access-log = El registro de accesos de keldo: las visitas del sitio en el panel, sin cookies ni scripts. También lee los pedazos rotados de al lado
pelmo-help-arg-panel-translator = El modelo que traduce desde el panel: anthropic, gemini, deepseek, cohere, ollama:<modelo> o claude-cli, con un :<modelo> opcional. La llave sale del entorno. Lo que traduce entra como borrador asistido y no se publica sin revisión
pelmo-help-arg-panel-history = Un repo dorsk con el historial de la fuente: cada guardado es un commit firmado por quien guardó y publicar es un release. Se crea si no existe
pelmo-help-arg-panel-mail = Los secretos para el correo al comprador (RESEND_API_KEY, MAIL_FROM, CLAVE=valor por línea): con esto, marcar un pedido «enviado» se lo avisa en el idioma en que compró
pelmo-help-cmd-user = Usuarios del panel.
pelmo-help-cmd-user-add = Crea o cambia un usuario (pide la contraseña por la entrada estándar).
pelmo-help-arg-user-add-name = El nombre del usuario
pelmo-help-arg-user-add-role = Su rol
pelmo-help-arg-user-add-users = El archivo de usuarios del panel
pelmo-help-cmd-import = Trae contenido de otro generador.
pelmo-help-cmd-import-json-blog = La fuente de un construir.py (entradas.json + cuerpos HTML).
pelmo-help-arg-import-json-blog-from = La carpeta del blog de origen
pelmo-help-arg-import-json-blog-into = La carpeta del sitio pelmo (se crea si no existe)
pelmo-help-cmd-server = Instala o desinstala pelmo como servicio en esta máquina.
pelmo-help-cmd-server-install = Deja keldo, el sitio y el panel andando como servicios, con un certificado ACME para el dominio.
pelmo-help-cmd-server-uninstall = Deshace la instalación según su lista.
pelmo-help-arg-server-install-domain = El dominio del sitio; tiene que apuntar a esta máquina
pelmo-help-arg-server-install-email = El correo para Let's Encrypt (avisos de vencimiento)
pelmo-help-arg-server-install-production = Certificados reales; sin esto, los de prueba de staging
pelmo-help-arg-server-install-acme-directory = Otro directorio ACME (una CA privada, o Pebble en pruebas)
pelmo-help-arg-server-install-acme-ca-root = La CA de ese directorio, en PEM
pelmo-help-arg-server-install-admin = El nombre del primer usuario del panel
pelmo-help-arg-server-install-mail-secrets = Un archivo con RESEND_API_KEY= y MAIL_FROM=: el correo para cuentas, el boletín y el panel
pelmo-help-arg-server-uninstall-purge = Borrar también el sitio, los usuarios, los certificados y los registros
pelmo-help-arg-panel-newsletter = El .kv de la función de boletín de keldo: los suscriptores del boletín
pelmo-help-arg-panel-newsletter-daily = Correos del boletín por día, como máximo (el tope del proveedor)
pelmo-help-cmd-backup = Respalda el sitio en un solo archivo verificable: la carpeta y, con las mismas opciones que panel, los usuarios y sus llaves, los árboles firmados, los envíos, los pedidos y el historial.
pelmo-help-arg-backup-source = La carpeta del sitio
pelmo-help-arg-backup-file = El archivo de respaldo a escribir
pelmo-help-arg-backup-users = El archivo de usuarios del panel
pelmo-help-arg-backup-store = El almacén de keldo con los árboles firmados
pelmo-help-arg-backup-tree = El árbol de este sitio en ese almacén
pelmo-help-arg-backup-forms = El .kv de la función de formularios de keldo
pelmo-help-arg-backup-orders = El .kv de la función de compra de keldo
pelmo-help-arg-backup-orders-state = El estado de los pedidos del panel
pelmo-help-arg-backup-history = El repo dorsk con el historial de la fuente
pelmo-help-arg-backup-key = La semilla de firma del sitio: sin ella el sitio restaurado no publica
pelmo-help-cmd-restore = Verifica un respaldo y lo desempaqueta en una carpeta nueva, con lo que hay que pasarle a panel.
pelmo-help-arg-restore-file = El archivo de respaldo
pelmo-help-arg-restore-dir = La carpeta nueva donde desempaquetar
pelmo-help-arg-restore-check = Solo verificar: no escribe nada


## Backup and restore

pelmo-backup-done = Respaldo en { $path }: { $files } archivos, { $mb } MB, en { $s } s.
pelmo-backup-piece = { $role }: { $files } archivos, { $kb } KB
pelmo-backup-root = Raíz del respaldo: { $root }
pelmo-backup-verified = El respaldo de { $host } está sano: { $files } archivos, { $mb } MB, cada pieza y la raíz coinciden.
pelmo-backup-err-read = No se pudo leer { $path }: { $error }
pelmo-backup-err-write = No se pudo escribir { $path }: { $error }
pelmo-backup-err-not-backup = Ese archivo no es un respaldo de pelmo.
pelmo-backup-err-version = El respaldo es de una versión que este pelmo no conoce ({ $v }).
pelmo-backup-err-truncated = El respaldo está cortado: le falta el final.
pelmo-backup-err-broken = El respaldo está dañado: { $role } { $path } no tiene el contenido que dice.
pelmo-backup-err-root = La raíz del respaldo no coincide: este no es el archivo que se escribió.
pelmo-backup-err-unsafe-path = El respaldo trae una ruta que se sale de su lugar: { $path }
pelmo-backup-err-dest-not-empty = { $path } no está vacío: restaurá en una carpeta nueva.
pelmo-backup-err-tree-unpublished = El árbol «{ $tree }» no tiene nada publicado en ese almacén.
pelmo-backup-err-store = Un archivo del almacén no es lo que dice su nombre: { $path }
pelmo-backup-err-kv = { $path } no se puede leer como almacén de funciones: { $error }


## Installing and uninstalling the server

pelmo-srv-command-failed = { $cmd } falló: { $error }
pelmo-srv-no-keldo = keldo no está al lado de pelmo (en { $dir }): instalá desde la carpeta que tiene los dos programas
pelmo-srv-exists = { $path } ya existe: no lo piso
pelmo-srv-not-root = esto instala servicios y usuarios del sistema: correlo como root (con sudo)
pelmo-srv-no-systemd = esta máquina no arranca con systemd, y el instalador arma los servicios como unidades de systemd
pelmo-srv-already = pelmo ya está instalado acá ({ $path }); para empezar de nuevo: pelmo server uninstall
pelmo-srv-half = La instalación quedó a medias. Lo que se hizo está en la lista: pelmo server uninstall --purge lo deshace.
pelmo-srv-user-exists = el usuario { $user } ya existe en esta máquina
pelmo-srv-users = ✓ usuarios del sistema: keldo y pelmo
pelmo-srv-programs = ✓ programas en { $dir }: { $list }
pelmo-srv-site = ✓ sitio en { $dir }, firmado y publicado ({ $pages } archivos)
pelmo-srv-services = ✓ servicios andando: keldo.service y pelmo-panel.service
pelmo-srv-done-site = El sitio:  { $url }
pelmo-srv-done-panel = El panel: { $url }  (usuario { $user })
pelmo-srv-done-password = Contraseña: { $password }
pelmo-srv-done-once = La contraseña se muestra solo esta vez: guardala ahora. Para cambiarla: pelmo user add.
pelmo-srv-staging = El certificado es de prueba (Let's Encrypt staging): los navegadores lo van a marcar. Cuando todo ande, cambiá el acme_directory en { $path } o reinstalá con --production.
pelmo-srv-dns = El certificado llega cuando { $domain } apunte a esta máquina y los puertos 80 y 443 estén abiertos.
pelmo-srv-nothing = no hay nada que desinstalar ({ $path } no existe)
pelmo-srv-removed = ✓ desinstalado ({ $n } cosas deshechas)
pelmo-srv-kept = tus datos quedan en { $list }; para borrarlos también: pelmo server uninstall --purge
pelmo-srv-secrets-missing = a { $path } le falta { $key }=…
pelmo-srv-functions = ✓ funciones de keldo en { $dir }: { $list }
# The functions directory is a literal so that no translation changes it.
pelmo-srv-no-mail = Sin --mail-secrets: las cuentas y el boletín andan, pero no mandan correos (confirmación, contraseña, boletín). Agregalo después en los archivos .secrets de { "/var/lib/keldo/functions" } y en /var/lib/pelmo/mail.secrets.
pelmo-srv-bad-domain = { $domain } no es un nombre de host: usá solo letras, dígitos, "-" y "." (por ejemplo ejemplo.pe)
pelmo-srv-skipped = { $kind } { $value }: no es algo que haga el instalador, queda como está


## Absorbing a site: platform report and the absorber's refusals

pelmo-absorb-platform = plataforma: { $name }
pelmo-absorb-platform-other = otra (hecha a mano o no reconocida)
pelmo-absorb-needs-render = { $name } arma la página con JavaScript: sin --render la copia puede salir vacía
pelmo-absorb-foreign-domains = la copia todavía carga recursos de { $n } dominios ajenos: { $list } (--external-assets los trae)
pelmo-absorb-foreign-fetched = { $n } recursos de otros dominios, bajo /ext/<dominio>/
pelmo-abs-no-stdout = Chrome no dio salida
pelmo-abs-chrome-timeout = Chrome no terminó en { $s } s
pelmo-abs-chrome-exit = Chrome terminó con { $status } y { $bytes } bytes
pelmo-abs-too-big = más de { $bytes } bytes
pelmo-abs-redirects-out = redirige afuera: { $url }
pelmo-abs-internal-address = dirección interna rechazada: { $ip }
pelmo-abs-no-host = la URL no tiene host
pelmo-abs-not-empty = { $dir } no está vacío
pelmo-abs-nothing = no se pudo bajar nada de { $site }
pelmo-abs-nothing-because = no se pudo bajar nada de { $site }: { $url }: { $why }
pelmo-abs-path-escapes = ruta que se sale de la raíz
pelmo-abs-not-json = { $url }: no es JSON ({ $error })
pelmo-abs-not-a-list = { $name }: no es una lista
pelmo-abs-no-rest-api = el sitio no contesta la API REST de WordPress: { $error }


## Design mirror: refusals of page edits and new pages

pelmo-esp-no-parent = el elemento no tiene padre
pelmo-esp-not-among-siblings = el elemento no está entre sus hermanos
pelmo-esp-lost = perdido
pelmo-esp-no-sibling = no hay hermano de ese lado
pelmo-esp-unknown-op = operación desconocida: { $op }
pelmo-esp-no-retag = <{ $from }> no se convierte en <{ $to }>
pelmo-esp-not-element = el destino no es un elemento
pelmo-esp-no-body = la página no tiene <body>
pelmo-esp-bad-path = la ruta { $path } no cae en ningún elemento
pelmo-esp-whole-body = el <body> entero no se toca
pelmo-esp-fragment-no-body = fragmento sin body
pelmo-esp-attr-not-allowed = atributo no permitido: { $name }
pelmo-esp-no-origin = la página de origen no existe
pelmo-esp-bad-address = dirección inválida
pelmo-esp-page-exists = ya hay una página ahí
pelmo-esp-origin-outside = origen fuera de la raíz
pelmo-esp-html-not-allowed = el contenido de <{ $tag }> no se edita como HTML


## Server texts: challenge page, log statistics, bench summary

keldo-challenge-title = Un momento
keldo-challenge-body = Antes de abrir, este sitio le pide a tu navegador una cuenta corta. Así frena a los programas que lo recorren sin parar. Se hace una vez y vale por un tiempo.
keldo-challenge-working = Calculando…
keldo-challenge-done = Listo, entrando…
keldo-challenge-noscript = Esta cuenta necesita JavaScript. Si sos un programa, respetá robots.txt y pedí más despacio.
keldo-log-empty = El registro no tiene pedidos.
keldo-log-span = { $n } pedidos entre { $desde } y { $hasta } (UTC)
keldo-log-bytes = { $mb } MB servidos
keldo-log-robots = { $pct } % de los pedidos los hizo un programa que se declara robot
keldo-log-latency = Duración: p50 { $p50 } ms · p99 { $p99 } ms
keldo-log-codes = Por código
keldo-log-terminals = Por respuesta
keldo-log-hosts = Sitios más pedidos
keldo-log-paths = Rutas más pedidas
keldo-log-agents = Programas que más piden
keldo-bench-result = { $n } pedidos en { $s } s = { $rps }/s · { $mb } MB/s · errores { $err } · p50 { $p50 } ms · p99 { $p99 } ms · p99,9 { $p999 } ms · máx { $max } ms
