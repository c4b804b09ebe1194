### Catálogo provisorio es-PE: lo reemplaza el catálogo completo.

pelmo-login-wait = Demasiados intentos: esperá { $s } s
pelmo-state-draft = Borrador
pelmo-state-review = En revisión
pelmo-state-approved = Aprobada
pelmo-state-published = Publicada
pelmo-state-archived = Archivada
pelmo-lang-self = Español
pelmo-role-author = Autor
pelmo-role-editor = Editor
pelmo-role-admin = Administrador
pelmo-order-new = Nuevo
pelmo-order-paid = Pagado
pelmo-order-shipped = Enviado
pelmo-order-cancelled = Cancelado
pelmo-def-route-no-slug = la ruta del tipo «{ $type }» no tiene {"{"}slug{"}"}: todas sus entradas caerían en la misma URL
pelmo-def-tpl-empty = {"{{}}"} vacío
pelmo-cli-errors =
    { $n ->
        [one] { $n } error
       *[other] { $n } errores
    }
pelmo-cli-published = publicado { $tree } { $hash } ({ $files } archivos, { $blobs } blobs nuevos)
pelmo-cli-rebuilt = reconstruido
pelmo-help-flag-help = Muestra la ayuda
pelmo-help-flag-version = Muestra la versión
pelmo-shop-done = Pedido %order% recibido. Gracias.
pelmo-shop-mail-new-body =
    %name% (%contact%) hizo un pedido:
    %lines%
    Total: %total%
    Nota: %note%
keldo-challenge-title = Un momento
