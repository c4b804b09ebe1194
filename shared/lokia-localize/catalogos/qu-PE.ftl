### Catálogo provisorio qu-PE: lo reemplaza el catálogo completo.

pelmo-login-wait = Ancha achka kutita: { $s } s suyay
pelmo-state-draft = Qillqasqa
pelmo-state-review = Qhawarisqa
pelmo-state-approved = Chaskisqa
pelmo-state-published = Willachisqa
pelmo-state-archived = Waqaychasqa
pelmo-lang-self = Runasimi
pelmo-role-author = Qillqaq
pelmo-role-editor = Allichaq
pelmo-role-admin = Kamachiq
pelmo-order-new = Musuq
pelmo-order-paid = Pagasqa
pelmo-order-shipped = Kachasqa
pelmo-order-cancelled = Chinkachisqa
pelmo-def-route-no-slug = «{ $type }» ñanpa {"{"}slug{"}"} mana kanchu: llapan qillqasqakuna huk URL-llapi kanqa
pelmo-def-tpl-empty = {"{{}}"} ch'usaq
pelmo-cli-errors = { $n } pantasqa
pelmo-cli-published = willachisqa { $tree } { $hash } ({ $files } archivokuna, { $blobs } musuq blobkuna)
pelmo-cli-rebuilt = wakmanta ruwasqa
pelmo-help-flag-help = Yanapayta rikuchin
pelmo-help-flag-version = Versionta rikuchin
pelmo-shop-done = %order% mañakuy chayamunña. Sulpayki.
pelmo-shop-mail-new-body =
    %name% (%contact%) mañakurqan:
    %lines%
    Llapan: %total%
    Willakuy: %note%
keldo-challenge-title = Huk ratulla
