### pelmo, keldo nisqakunapa willakuy katalogun — locale qu-PE (Qhichwa simi, Runasimi).
###
### Identifiers are kebab-case ASCII English words and stable: code names a
### message only by its identifier, and the translation lives here. The three
### catalogs hold the same identifiers, in the same order, with the same
### placeholders. Words between percent signs (%order%, %site%…) are not
### placeholders: whoever receives the text fills them in later.


## Panel screens: sign-in, board, entries, media

pelmo-login-title = Panelman yaykuy
pelmo-login-user = Usuario
pelmo-login-password = Contraseña
pelmo-login-submit = Yaykuy
pelmo-login-bad = Usuariopas contraseñapas manam allinchu
pelmo-login-wait = Ancha achka kutita: { $s } s suyay
pelmo-login-stale = Yaykuna pantalla tukukurqanña: usuarioykita contraseñaykitawan yapamanta qillqay
pelmo-logout = Lluqsiy
pelmo-board = Tablero
pelmo-type-entries = { $n } qillqa
# Composed: pelmo-state- followed by the state's name.
pelmo-state-draft = Borrador
pelmo-state-review = Qhawarichkan
pelmo-state-approved = Chaskisqa
pelmo-state-published = Willachisqa
pelmo-state-archived = Waqaychasqa
pelmo-stale = Mawk'a t'ikrasqa: t'ikrasqa kasqanmanta tiqsi simi hukchakurqanña
pelmo-missing-lang = { $lang } pisin
pelmo-new = Musuq qillqa
pelmo-new-key = Llave (a-z, 0-9, - _ ima)
pelmo-create = Ruray
pelmo-save = Waqaychay
pelmo-conflict = Allichachkaptiyki pipas kay archivota waqaychurqan. Paypa lluq'i ladopi, qampataq paña ladopi: manam imapas chinkanchu.
pelmo-body = Ukhun
pelmo-slug = Tiyana (slug)
pelmo-state = Imayna kachkan
pelmo-preview = Ñawpaqta qhaway
pelmo-base-version = Tiqsi qillqa ({ $lang })
pelmo-mark-current = Kunan hina churay
pelmo-media = Medios
pelmo-upload = Wichachiy
pelmo-upload-type = Chay hina archivoqa manam wichachiyta atikunchu: .{ $ext }
pelmo-upload-too-big = Archivoqa { $tope } kamachisqata llallin
pelmo-upload-broken = Rikchayqa waqllisqam: ukhunpi apasqanta mana qhawaspaqa manam wichachiyta atikunchu
pelmo-in-use = { $n } kutita llamk'achisqa
pelmo-forbidden = Manam kayta ruranaykipaq permisoyki kanchu
pelmo-not-found = Manam tarikunchu
pelmo-bad-key = Chay sutiqa manam allinchu: a-z, 0-9, - _ ima chayllam
pelmo-exists = Kachkanñam
pelmo-media-file = Wichachinapaq archivo
pelmo-done-uploaded = { $name } sutiwan wichachisqa.
pelmo-media-outside = Medios carpeta { $path } sitiopa carpetanmanta hawapim: panelqa manam chaypi qillqanchu
pelmo-errors = Pantasqakuna
pelmo-warnings = Willakuykuna
pelmo-pages = P'anqakuna
pelmo-static-site = Rirpu sitio: { $n } p'anqa
pelmo-new-page = Musuq p'anqa
pelmo-new-page-hint = Musuq p'anqaqa huk p'anqamanta qillqa qhatisqam: qhipamanta kikin p'anqapi allichanki. Mana ima menúpipas rikhurinchu huk menúmanta t'inkinaykikama.
pelmo-new-page-from = Kaymanta qhatisqa
pelmo-new-page-path = Tiyana (a-z, 0-9, - _ ima; / carpetakunapaq)
pelmo-new-page-title = Pestañapa sutin (munaspaqa)
pelmo-new-page-bad = Manam p'anqata rurayta atikurqanchu
pelmo-blocks-bad = «{ $field }» ukhupi bloquekunataqa manam ñawinchayta atikurqanchu: { $error }. Manam imapas waqaychakurqanchu.
pelmo-skip-to-content = Contenidoman phinkiy
pelmo-mark-reviewed = Qhawarirqanim: willachiyta atikunña
pelmo-lang-self = Runasimi
pelmo-lang-choose = Panelpa siminin
pelmo-preview-no-commit = Chay versionqa manam sitiopa ñawpa rurasqankunapichu kachkan.
pelmo-preview-no-history = Kay panelqa manam sitiopa ñawpa rurasqankunata waqaychanchu.
pelmo-new-type = Laya
pelmo-new-page-example = samaykuna/musuq-samay
pelmo-mirror-root-outside = Rirpupa saphin { $root } sitiopa carpetanmanta hawapim: panelqa manam chaypi ñawinchanchu nitaq qillqanchu


## Panel publishing, history and comparison

pelmo-publish = Willachiy
pelmo-publish-defects = Manam willachiyta atikunchu: { $n } pantasqa
pelmo-publish-nothing = Manam willachinapaq imapas kanchu
pelmo-publish-enter = Yapasqa
pelmo-publish-leave = Qichusqa
pelmo-publish-change = Hukchasqa
pelmo-publish-done = Willachisqa: { $hash }
pelmo-publish-nokey = Kay panelqa manam silq'unapaq llaveyuqchu: hanaqpi kaqqa mañasqallam, llaveyuq runataq pelmo publish nisqawan willachin.
pelmo-after-failed = Willachisqam, ichaqa qhipan ruranaqa pantarqan: { $error }
pelmo-history = Ñawpa rurasqakuna
pelmo-rollback = Ñawpaq willachisqaman kutiy
pelmo-rollback-nothing = Manaraq imapas willachisqachu: manam imamanpas kutinapaqchu.
pelmo-rollback-first = Kayqa ñawpaq kaq willachiymi: manam ñawpaqnin kanchu kutinapaq.
pelmo-rollback-gone = Ñawpaq willachiyqa manañam servidorpi hunt'asqachu: sitioqa kasqanpi qhipakun.
pelmo-control-down = keldopa control socketninqa manam kutichinchu: { $error }. `keldo serve` purichkanchu?
pelmo-done-rolled-back = Ñawpaq willachiymanmi kutirqan: kunanqa { $name } qusqa.
pelmo-restore-folder = Carpetata kay versionman kutichiy
pelmo-restore-offer = Sitioqa { $hash } versionta rikuchichkan. Carpetaqa kasqallanmi: mana imatapas llamiykuspa willachiptiykiqa ñawpaq contenidom kutimunqa. Kutichiptiykiqa carpetaqa chay version hinam kanqa.
pelmo-restore-unpublished = Carpetapiqa { $n } mana willachisqa hukchay kan, kutichiptiykiqa chinkanqam (sapa archivom versionninkunapi huk qhatisqata waqaychan):
pelmo-restore-overwrite = Arí, mana willachisqa hukchaykunata hawanmanta qillqay
pelmo-restore-confirm-needed = Carpetata kutichinaykipaqqa mana willachisqa hukchaykuna chinkananta takyachiy.
pelmo-restore-not-mirror = Rirpu sitiopa carpetallanmi willachisqa versionman kutiyta atin: ruwasqa sitiopa pukyunqa manam sach'amanta lluqsinchu.
pelmo-restore-folder-done = Carpetaqa kunanqa { $hash } version hinañam: { $written } archivokuna qillqasqa, { $removed } qichusqa. Sapankam ñawpaq qhatisqanta waqaycharqan.
pelmo-restore-missing = { $hash } versionqa manañam waqaychanapi kanchu
pelmo-diff = Ima hukchakurqan
pelmo-diff-between = { $from } versionmanta { $to } versionkama
pelmo-diff-compare = Tupachiy
pelmo-diff-from = Kaymanta
pelmo-diff-to = Kaykama
pelmo-diff-pick = Iskay versionta akllay tupachinaykipaq
pelmo-diff-new = Musuq p'anqakuna
pelmo-diff-removed = Qichusqa p'anqakuna
pelmo-diff-changed = Hukchasqa p'anqakuna
pelmo-diff-markup-only = { $n } p'anqa HTMLninpi hukchakurqan, manam ñawinchaqpa rikusqan qillqapichu
pelmo-diff-other-files = Mana p'anqa kaq { $n } archivo (estilokuna, rikchaykuna, letrakuna) yapasqa, qichusqa utaq hukchasqa
pelmo-diff-none = Iskaynin versionkunaqa kikin contenidoyuqmi
pelmo-history-of = Kay p'anqapa ñawpa rurasqankuna ({ $n } version)
pelmo-history-none = Kay p'anqamantaqa manaraqmi waqaychasqa versionkuna kanchu.
pelmo-history-restore = Kay versionman kutiy
pelmo-history-current = kunan kaq
pelmo-history-start = sitio, ñawpa rurasqakuna qallarikuptin imayna kasqan
pelmo-done-restored = { $name } ñawpa versionninman kutichisqa.
pelmo-done-created = { $name } kamasqa.
pelmo-done-current = T'ikrayqa kunan p'unchawman hina churasqa.
pelmo-done-reviewed = Qhawasqa hina churasqa.
pelmo-conflict-yours = Qampa versionniyki (mana waqaychasqa)
pelmo-after-timeout = 5 minutomanta aswan unayarqan, chaymi sayachisqa karqan
pelmo-restore-done = { $dir } ukhupi kutichisqa: { $files } archivokuna, { $mb } MB, { $s } s ukhupi.
pelmo-restore-next = Kutichisqa hawapi panelta qallarichinaykipaq:
pelmo-restore-functions = Formulariokunamanta apachisqakuna mañakuykunapas { $dir } ukhupim kachkan: keldo sayachisqa kachkaptin keldopa funcionkuna directorionwan huñuy, utaq keldota chay carpetaman qhawachiy.


## Panel page editing: in-place editor, formatting, palette, contrast, typefaces, blocks

pelmo-edit = Allichay
pelmo-edit-save = Waqaychay
pelmo-edit-saving = Waqaychachkan…
pelmo-edit-saved = Waqaychasqa
pelmo-edit-discard = Wikch'uy
pelmo-edit-hint = Qillqapi ñit'iy allichanaykipaq, utaq rikchaypi hukchanaykipaq.
# Counted: the editing layer puts the number in place of { $n }.
pelmo-edit-changes = { $n } mana waqaychasqa hukchaykuna
pelmo-edit-link = T'inki
pelmo-edit-image = Rikchay
pelmo-edit-uploading = Wichachichkan…
pelmo-edit-uploaded = Wichachisqa
pelmo-edit-failed = Manam waqaychayta atikurqanchu
pelmo-edit-images = Rikchaykunata wichachiy
pelmo-edit-parent = Hawanpi kaq elementota akllay
pelmo-edit-child = Ukhunpi kaq elementoman kutiy
pelmo-edit-duplicate = Iskaychay
pelmo-edit-up = Hanaqman
pelmo-edit-down = Uraman
pelmo-edit-remove = Qichuy
pelmo-fmt-bold = Yana letra
pelmo-fmt-italic = K'umu letra
pelmo-fmt-link-prompt = T'inkipa tiyanan
pelmo-fmt-ul = Chiqlluyuq lista
pelmo-fmt-ol = Yupayuq lista
pelmo-fmt-h2 = Uma suti
pelmo-fmt-h3 = Huch'uy uma suti
pelmo-fmt-para = Parrafo
pelmo-fmt-quote = Rimasqa
pelmo-fmt-colors = Sitiopa llimp'inkuna
pelmo-fmt-clear = Formatota qichuy
pelmo-fmt-not-block = Chayqa parrafollapaq, uma sutillapaq, rimasqallapaq utaq listallapaqmi
pelmo-palette = Llimp'ikuna
pelmo-palette-apply = Llimp'ikunata churay
pelmo-palette-save-first = Ñawpaqta p'anqapa hukchayninkunata waqaychay
pelmo-palette-applied = Llimp'ikuna churasqa: sitiopa estilo p'anqankunapi { $n } hukchaykuna
pelmo-palette-bad = Llimp'ikunaqa #rrggbb hina kanan
pelmo-contrast-ok = Llapan qillqakunam allinta ñawinchakun (WCAG AA)
pelmo-contrast-bad = Qillqawan pampanwan { $n } kuskakunaqa manam allinta ñawinchakunchu (WCAG AA)
pelmo-contrast-unmeasured = Rikchay hawapi { $n } qillqakuna, mana tupusqa
pelmo-contrast-show = Rikuchiy
pelmo-edit-publish-now = Kunan willachiy
pelmo-palette-use = Kay p'anqapi { $page } elementokuna llamk'achin · sitiopa estilo p'anqankunapi { $site } kuti
pelmo-fonts = Letra layakuna
pelmo-fonts-titles = uma sutikuna
pelmo-fonts-text = qillqa
pelmo-fonts-other = huk
pelmo-fonts-local = carpetamanta qusqa
pelmo-fonts-from-google = Google Fonts nisqamanta mañakusqa
pelmo-fonts-system = watukuqpa sistemanpi kachkan
pelmo-fonts-missing = sitiom sutichan, ichaqa manam imapas qunchu: rantinmi llimp'ikun
pelmo-fonts-apply = Letra layakunata churay
pelmo-fonts-applied = Letra laya hukchasqa: sitiopa estilo p'anqankunapi { $n } hukchaykuna
pelmo-fonts-bad = Letra layapa sutinqa letrakunallata, yupaykunallata, ch'usaq kaqkunallata, guionkunallatam apan
pelmo-fonts-fetch = Letrakunata carpetaman apamuy
pelmo-fonts-google-left = Sitiopi Google Fonts nisqaman { $n } mañakuykuna
pelmo-fonts-google-none = Manam Google Fonts nisqaman mañakuykuna kanchu: letrakunaqa carpetamanta qukun
pelmo-fonts-fetched = { $n } letra archivokuna carpetaman apamusqa
pelmo-fonts-fetch-failed = Manam letrakunata apamuyta atikurqanchu
pelmo-fonts-not-found = Manam Google Fonts nisqapi kanchu: { $n }
pelmo-edit-conflict = Allichachkaptiykim huk runa kay p'anqata hukcharqan: yapamanta kichay, hukchayniykitataq yapamanta ruray
pelmo-edit-back = Panelman kutiy
pelmo-edit-this = Kay p'anqata allichay
pelmo-edit-bad-page = Chay p'anqaqa manam sitiopi kanchu
pelmo-edit-bad-path = Huk hukchayqa manam p'anqapa ima elementonmanpas chayanchu
pelmo-ed-blocks = Bloquekuna
pelmo-ed-edit-blocks = P'anqapi bloquekunata allichay
pelmo-ed-add = Bloqueta yapay
pelmo-ed-add-item = Huk kaqta yapay
pelmo-ed-defects = Kayta allichanayki waqaychanaykipaq ñawpaqta
pelmo-ed-empty = Kay p'anqaqa manaraqmi bloqueyuqchu: uraypi hukta akllaspa yapay.
pelmo-ed-contrast = Contraste (WCAG AA)
pelmo-ed-base = Marcasqa: kikiykipa llimp'iyki; mana marcasqa: tiqsipa llimp'in
pelmo-ed-reads = allinta ñawinchakun
pelmo-ed-not-reads = manam allinta ñawinchakunchu: willachiyta harkan
pelmo-ed-theme = Tema
pelmo-ed-no-base = Qillqaqa manam tiqsi simipi versionniyuqchu.


## Panel translation

pelmo-translate = { $model } nisqawan t'ikray
pelmo-retranslate = { $model } nisqawan yapamanta t'ikray
pelmo-translate-human = Kay t'ikrasqataqa huk runam qillqarqan: manam modelopa t'ikrasqanwan rantinchakunchu.
pelmo-translate-empty = Manam t'ikranapaq imapas kanchu: tiqsi simiqa manam ukhuyuqchu nitaq qillqa camposniyuqchu.
pelmo-translate-failed = T'ikrayqa pantarqan: { $error }
pelmo-assisted-notice = { $model } kayta t'ikrarqan, manaraqtaq pipas qhawarinchu: huk allichaq qhawarisqa nispa marcanankamaqa manam willachikunchu (chaykamaqa sitioqa tiqsi simitam rikuchin).
pelmo-translate-no-json = modeloqa manam JSON objetota kutichimurqanchu
pelmo-translate-bad-json = modelopa JSONninqa manam ñawinchakunchu ({ $error })
pelmo-translate-missing = modeloqa manam «{ $field }» nisqata kutichimurqanchu


## Panel users and roles

pelmo-users = Usuariokuna
pelmo-user = Usuario
pelmo-users-role = Rurana
pelmo-users-password = Musuq contraseña
pelmo-users-sessions = Sesionkuna
pelmo-users-you = qam
pelmo-users-change = Hukchay
pelmo-users-open = Kay panelpi { $n } kichasqa
pelmo-users-revoke = Sesionninkunata wichqay
pelmo-users-sure = Arí, qichuy
pelmo-users-delete = Qichuy
pelmo-users-add = Usuariota yapay
pelmo-users-note = Contraseñakunaqa aswan pisiqa 10 sananchayuqmi. Contraseñata hukchaspa utaq sesionkunata wichqaspaqa, chay runataqa kay usuario archivota llamk'achiq llapan panelkunamanta lluqsichin, qhipan mañakuyninpi; rurana hukchayqa qhipan mañakuymantam kamachin.
pelmo-users-bad-name = Sutikunaqa huch'uy letrakunata, yupaykunata, punto, guion utaq guion bajo nisqata apan, 40 kama.
pelmo-users-exists = Chay sutiyuq usuarioqa kachkanñam.
pelmo-done-user-added = { $name } yapasqa.
pelmo-done-user-role = { $name }pa rolnin hukchasqa.
pelmo-done-user-password = { $name }paq musuq yaykuna simi; sesionninkuna wichqasqa.
pelmo-done-user-revoked = { $name }pa sesionninkuna wichqasqa.
pelmo-done-user-deleted = { $name } qichusqa.
pelmo-done-agent-added = { $name } agente yapasqa.
pelmo-done-agent-revoked = { $name } agente qichusqa.
pelmo-users-last-admin = Kayqa qhipa kaq kamachiqmi: qichuspa utaq ruranata hukchaspaqa manam pipas panelta kamachiyta atinmanchu.
# Composed: pelmo-role- followed by the role's file name.
pelmo-role-author = qillqaq
pelmo-role-editor = allichaq
pelmo-role-admin = kamachiq
pelmo-users-short-password = Contraseñaqa aswan pisiqa { $n } sananchakunatam munan.


## Panel proposals, agents and requests

pelmo-proposals = Yuyaychaykuna
pelmo-proposals-title = Kichasqa yuyaychaykuna ({ $n })
pelmo-proposals-how = Yuyaychayqa huk runap utaq huk agentep silq'usqan hukchaykunam, llamk'ana sitiomanta t'aqasqa. Huk allichaqmi qhawan, ñawpaqta rikun, chaskintaq, utaq mana churaspa wichqan.
pelmo-proposals-none = Manam kichasqa yuyaychaykuna kanchu.
pelmo-proposals-by = { $who } nisqapa
pelmo-proposals-preview = Imayna kasqanta qhaway
# Gist of a proposal's changes; the parts are joined with " · ".
pelmo-gist-new = { $n } musuq archivo(kuna)
pelmo-gist-changed = { $n } hukchasqa
pelmo-gist-gone = { $n } qichusqa
pelmo-gist-code = { $n } codigo definicion(kuna), semver { $bump }
pelmo-gist-none = Manam archivo hukchaykuna kanchu.
pelmo-proposal-viewing = Yuyaychaytam qhawachkanki
pelmo-proposal-back = llamk'ana sitioman kutiy
# Change kinds of a changed file.
pelmo-change-agregado = yapasqa
pelmo-change-modificado = hukchasqa
pelmo-change-borrado = qichusqa
pelmo-agents = Agentekuna
pelmo-agents-how = Agenteqa huk llavem, panelpi huk runa llamk'ayta paymanta mañan: suyay sinrimanta mañakuykunata hap'in, yuyaychay hinataq saqin, huk allichaqtaq chaskin. Mañakuyqa quq runap llavenwan silq'usqam, chayta qichuspaqa agenteqa chaypachallam kuchusqa kanqa.
pelmo-agent-valid = { $who } nisqap mañasqan, { $until } kama
pelmo-agent-revoked = qichusqa
pelmo-agent-expired = tukukusqa
pelmo-agent-revoke = Qichuy
pelmo-agent-name = Agentepa sutin
pelmo-agent-key = Lliw rikuq llaven (hex, 64)
pelmo-agent-days = Hayk'a p'unchaw unayan (30 kama)
pelmo-agent-add = Mañay
pelmo-agent-bad = Sutikunaqa huch'uy letrakunata, yupaykunata, punto, guion utaq guion bajo nisqata apan; llavetaq 64 hex sananchakunam.
pelmo-agent-no-key = Kayqa llaveykiwanmi silq'ukun, panelqa manam sesionniykipaq kichasqa llaveyuqchu: ñawpa rurasqakunata (--history) munan, yapamanta yaykunaykitapas.
pelmo-agent-cut = «{ $name }» agenteqa qichusqa utaq tukukusqa: silq'usqanqa manam chaskisqachu.
pelmo-requests = Llamk'ay mañakuykuna
pelmo-requests-how = Sitiopa llamk'ay sinrin: huk allichaqpa mañakusqan, paypa silq'usqan. Agenteqa hap'in huk yuyaychayta kichaspa, sutinqa mañakuypa codigonwan corchetekuna ukhupi qallarin.
pelmo-requests-none = Manam kichasqa mañakuykuna kanchu.
pelmo-request-what = Ima ruranapaq kachkan
pelmo-request-add = Mañakuy
pelmo-signer-person = { $who } nisqap silq'usqan
pelmo-signer-agent = { $who } agentep silq'usqan, { $by } nisqap mañasqan
pelmo-proposal-unknown-key = Panelpa mana riqsisqan llavewan silq'usqa: manam chaskisqachu.
pelmo-admin-only-scripts = Kamachiqllam kay willañiqikunata hukchayta atin: paykunam akllanku ima scriptkunatachus sitio purichin: { $paths }
pelmo-proposal-approve = Chaskiy
pelmo-proposal-close = Mana churaspa wichqay
pelmo-proposal-not-files = Kay yuyaychayqa manam churakuyta atinchu: kay ñankunaqa manam chuya willañiqichu (t'inkikuna utaq mana allichasqa ch'aqwaykuna): { $paths }
pelmo-proposal-conflict = Kay yuyaychayqa manam churakuyta atinchu: kay willañiqikunaqa yuyaychay ruwasqa qhipamanmi kaypi tikrakurqan, chaymi tikrayninkunaqa mana hukllawakunchu: { $paths }. Manam imapas churakurqanchu.


## Shop pages and order mails (markers such as %order% are filled in later by the shop)

pelmo-shop-from = { $price } nisqamanta
pelmo-shop-variant = Variante
pelmo-shop-quantity = Hayk'a
pelmo-shop-add = Carritoman yapay
pelmo-shop-sold-out = Tukukunña
pelmo-shop-added = Carritoman yapasqa
pelmo-shop-see-cart = Carritota qhaway
pelmo-shop-cart = Carrito
pelmo-shop-empty = Carritoqa ch'usaqmi.
pelmo-shop-product = Ruruy
pelmo-shop-price = Chanin
pelmo-shop-subtotal = Chawpi llapan
pelmo-shop-total = Llapan
pelmo-shop-remove = Qichuy
pelmo-shop-name = Suti
pelmo-shop-email = Correo
pelmo-shop-phone = Telefono utaq WhatsApp
pelmo-shop-note = Willakuy (chayachina tiyana, sayay, ima munasqaykipas)
pelmo-shop-contact-hint = Huk correo utaq huk telefono, mañakuyniyki listo kaptin willanaykupaq.
pelmo-shop-order = Mañakuyta ruray
pelmo-shop-sending = Mañakuyta apachichkan…
pelmo-shop-done = %order% mañakuy chayamunña. Sulpayki.
pelmo-shop-pay = Imaynata qullqichay
pelmo-shop-estimate = Qhatuqa mañakuyta chaskispa tukukuq llapanta takyachin.
pelmo-shop-err-name = Sutiyki pisin.
pelmo-shop-err-contact = Huk correota utaq huk telefonota saqiy tarinaykupaq.
pelmo-shop-err-email = Chay correoqa manam correo hinachu.
pelmo-shop-err-unavailable = «%product%» tukukunña: carritomanta qichuy puririnaykipaq.
pelmo-shop-err-product = «%product%» manañam qhatupi kanchu: carritomanta qichuy puririnaykipaq.
pelmo-shop-err-limit = Kaymanta ancha achka mañakuykuna qatin qatin: huk ratumanta yapamanta ruray.
pelmo-shop-err-other = Manam mañakuyta apachiyta atikurqanchu. Huk ratullamanta yapamanta ruray.
pelmo-shop-gone = Carritoykipi huk kaqqa manañam qhatupi kanchu, chaymi qichurqayku.
pelmo-shop-noscript = Carritoqa JavaScript nisqata necesitan.
pelmo-shop-paypal = PayPalwan qullqichay
pelmo-shop-or-instructions = Utaq, munaspaqa, kay hinata qullqichay:
pelmo-shop-verifying = Qullqichasqata takyachichkan…
pelmo-shop-paid = Qullqi chayamunña: %order% mañakuyqa qullqichasqañam. Sulpayki.
pelmo-shop-not-paid = %order% mañakuypa qullqichaynin manam puririrqanchu. Mañakuyqa waqaychasqam: yachachikuykunawan qullqichayta atinki utaq qillqamuwayku.
pelmo-shop-cancelled = Qullqichayta saqirqanki. %order% mañakuyqa waqaychasqam: yachachikuykunawan qullqichayta atinki utaq qillqamuwayku.
pelmo-shop-mail-new-subject = Musuq mañakuy %order%
pelmo-shop-mail-new-body =
    %name% (%contact%) mañakurqan:
    %lines%
    Llapan: %total%
    Willakuy: %note%
pelmo-shop-mail-paid-subject = %order% mañakuyqa qullqichasqañam
pelmo-shop-mail-paid-body =
    %order% mañakuyqa qullqichasqañam.
    %name% (%contact%):
    %lines%
    Llapan: %total%
    Willakuy: %note%
pelmo-shop-mail-open = Mañakuyta qhaway


## Form submission mails

pelmo-forms-mail-subject = %site% nisqamanta musuq willakuy
pelmo-forms-mail-body = %site% nisqapi %page% nisqamanta huk willakuy chayamun:


## Panel orders

pelmo-orders = Mañakuykuna
pelmo-orders-title = Mañakuykuna ({ $n })
pelmo-orders-none = Manaraqmi mañakuykuna kanchu.
pelmo-orders-unreadable = Mañakuykunaqa manam ñawinchakunchu: { $error }
pelmo-orders-all = Llapan
pelmo-orders-buyer = Pi
pelmo-orders-lines = Ima
pelmo-orders-state = Imayna kachkan
pelmo-orders-change = Hukchay
# Composed: pelmo-order- followed by the order state.
pelmo-order-new = Musuq
pelmo-order-paid = Qullqichasqa
pelmo-order-shipped = Apachisqa
pelmo-order-cancelled = Saqisqa
pelmo-order-mark-shipped = Apachisqa nispa marcay
pelmo-order-tracking = Qatipana yupay (munaspaqa)
pelmo-order-mail-sent = { $to } nisqaman correo
pelmo-order-mail-failed = correoqa manam lluqsirqanchu: { $error }
pelmo-order-shipped-mail-subject = %order% mañakuyniykiqa ñanpiñam
pelmo-order-shipped-mail-body =
    Napaykuyki, %name%: %order% mañakuyniykiqa apachisqañam.
    %lines%
    %tracking%
    Rantisqaykimanta sulpayki.
pelmo-order-shipped-mail-tracking = Qatipana yupay: %tracking%


## Panel visits

pelmo-visits = Watukuykuna
pelmo-visits-title = Qhipa { $n } p'unchawpi watukuykuna
pelmo-visits-days = { $n } p'unchaw
pelmo-visits-views = { $n } qhawasqa p'anqa
pelmo-visits-addresses = { $n } tiyana
pelmo-visits-how = Servidorpa yaykuy qillqasqanmantam lluqsin: sitiopiqa manam cookiekuna nitaq scriptkuna kanchu. Hukniray tiyanaqa manam huk runachu: kikin router qhipapi iskay runakunaqa hukllam yupakun, celularniyuq laptopniyuq huk runataq iskay hina yupakun. Tiyanakunaqa manam hayk'appas rikuchikunchu.
pelmo-visits-none = Kay pachapiqa manam pipas sitiopa p'anqanta qhawarqanchu (robotkunata mana yupaspa).
pelmo-visits-by-day = P'unchawnin hina (UTC)
pelmo-visits-day = P'unchaw
pelmo-visits-views-col = Qhawasqakuna
pelmo-visits-addresses-col = Tiyanakuna
pelmo-visits-pages = Aswan qhawasqa p'anqakuna
pelmo-visits-from = Maymanta hamunku
pelmo-visits-from-col = Hamusqan sitio
pelmo-visits-direct = Chiqaqmanta, utaq mana maymanta nispa
pelmo-visits-discarded = Mana yupasqa: robotmi kani niq robotkunapa { $robots } mañakuyninkuna; qillqasqamanta { $unreadable } siq'ikunata manam ñawinchayta atikurqanchu.
pelmo-visits-unreadable = Yaykuy qillqasqaqa manam ñawinchakunchu: { $error }


## Panel form submissions

pelmo-forms = Apachisqakuna
pelmo-forms-title = Formulariokunamanta apachisqakuna: { $n }
pelmo-forms-none = Manaraqmi ima apachisqapas chayamunchu.
pelmo-forms-when = Hayk'aq (UTC)
pelmo-forms-page = P'anqa
pelmo-forms-csv = CSV hina uraqachiy
pelmo-forms-unreadable = Apachisqakuna waqaychanaqa manam ñawinchakurqanchu ({ $path }): { $error }


## Reader comments (panel and the page's comment script)

pelmo-comments = Rimaykuna
pelmo-comments-empty = Manaraqmi pipas rimarqanchu.
pelmo-comments-approve = Chaskiy
pelmo-comments-hide = Pakay
pelmo-comments-pending = Suyachkan
pelmo-comments-approved = Chaskisqa
pelmo-comments-hidden = Pakasqa
pelmo-comments-paragraph = { $n } parrafo
pelmo-comments-js-comment = Rimay
pelmo-comments-js-login = Rimanaykipaq cuentaykiwan yaykuy
pelmo-comments-js-name = Sutiyki, imayna rikuchikunanman hina
pelmo-comments-js-placeholder = Kay parrafomanta ima niyta munasqayki
pelmo-comments-js-send = Apachiy
pelmo-comments-js-sent = Sulpayki: rimasqaykiqa chaskinata suyachkan
pelmo-comments-js-failed = Manam rimasqaykita apachiyta atikurqanchu
pelmo-comments-js-nokey = Kay navegadorqa manam Ed25519 nisqawan silq'uyta atinchu: aswan musuq navegadorwan ruray


## Reader accounts (the site's account page and its mails)

pelmo-acc-title = Cuentayki
pelmo-acc-reset-title = Musuq contraseña
pelmo-acc-login-title = Yaykuy
pelmo-acc-signup-title = Huk cuentata ruray
pelmo-acc-forgot-title = ¿Contraseñaykita qunqarqankichu?
pelmo-acc-email = Correo
pelmo-acc-password = Contraseña
pelmo-acc-new-password = Musuq contraseña (10 sananchakuna utaq aswan)
pelmo-acc-login-button = Yaykuy
pelmo-acc-signup-button = Cuentata ruray
pelmo-acc-forgot-button = T'inkita apachimuway
pelmo-acc-reset-button = Contraseñata waqaychay
pelmo-acc-noscript = Kay p'anqakunaqa JavaScript nisqatam necesitanku yaykunapaq, cuenta ruranapaqpas.
pelmo-acc-sending = Apachichkan…
pelmo-acc-ok-signup = Tukusqa: cuentata takyachinaykipaq t'inkiyuq correota apachimuyku.
pelmo-acc-ok-forgot = Chay correoyuq cuenta kaptinqa, contraseña hukchanapaq t'inkiqa ñanpiñam.
pelmo-acc-ok-reset = Contraseñaqa hukchasqañam. Musuqwanña yaykuyta atinki.
pelmo-acc-verified = Cuentaykiqa takyachisqañam. Kunanqa yaykuyta atinkiña.
pelmo-acc-invalid = Chay t'inkiqa manañam valenchu. Hukta mañakuy.
pelmo-acc-err-email = Chay correoqa manam allin hinachu.
pelmo-acc-err-short = Contraseñaqa aswan pisiqa 10 sananchakunatam munan.
pelmo-acc-err-long = Contraseñaqa ancha sunim.
pelmo-acc-err-credentials = Correopas contraseñapas manam tupanchu.
pelmo-acc-err-unverified = Cuentaqa manaraqmi takyachisqachu: apachimusqayku correota maskay.
pelmo-acc-err-wait = Ancha achka kutita. Huk ratu suyaspa yapamanta ruray.
pelmo-acc-err-token = T'inkiqa tukukunña utaq llamk'achisqañam. Hukta mañakuy.
pelmo-acc-err-other = Manam llamk'arqanchu. Huk ratumanta yapamanta ruray.
pelmo-acc-mail-verify-subject = %site% nisqapi cuentaykita takyachiy
pelmo-acc-mail-verify-body = %site% nisqapi cuentaykita takyachinaykipaq kay t'inkita kichay: %link% — huk p'unchawllapaqmi valen. Mana cuentata ruraspaykiqa kay correota qunqay.
pelmo-acc-mail-reset-subject = %site% nisqapi contraseñaykita hukchay
pelmo-acc-mail-reset-body = %site% nisqapi contraseñaykita hukchanaykipaq kay t'inkita kichay: %link% — huk horallapaqmi valen. Mana mañakuspaykiqa kay correota qunqay.


## Newsletter (the site's subscription page and its mail)

pelmo-nl-title = Willakuy p'anqa
pelmo-nl-lede = Musuq imatapas willachispaqa correonnintam chayamusunki. Manam imapas hukqa.
pelmo-nl-email = Correoyki
pelmo-nl-button = Qillqakuy
pelmo-nl-note = Takyachinaykipaq huk correota apachimuyku. Sapa willakuy p'anqam huk ñit'iylla lluqsinapaq t'inkiyuq.
pelmo-nl-noscript = Qillqakunaykipaqqa JavaScript nisqatam necesitan.
pelmo-nl-sending = Apachichkan…
pelmo-nl-ok = Tukusqa: correoykipi takyachina t'inkita maskay.
pelmo-nl-confirmed = Qillqakusqañam kanki. Sulpayki.
pelmo-nl-unsubscribed = Lluqsirqankiña. Manañam willakuy p'anqakuna chayamusunkichu.
pelmo-nl-invalid = Chay t'inkiqa manañam valenchu.
pelmo-nl-err-email = Chay correoqa manam allin hinachu.
pelmo-nl-err-wait = Kaymanta ancha achka kutita. Huk ratumanta yapamanta ruray.
pelmo-nl-err-other = Manam llamk'arqanchu. Huk ratumanta yapamanta ruray.
pelmo-nl-mail-subject = %site% nisqaman qillqakusqaykita takyachiy
pelmo-nl-mail-body = %site% nisqapa willakuy p'anqanman qillqakusqaykita takyachinaykipaq kay t'inkita kichay: %link% — Mana mañakuspaykiqa kay correota qunqay.


## Panel newsletter

pelmo-nlp-title = Willakuy p'anqa
pelmo-nlp-count = { $n } takyachisqa qillqakuq ({ $langs }).
pelmo-nlp-today = Kunan p'unchaw { $n } correo lluqsirqan, p'unchawpi { $cap } kamamanta (quqpa kamachisqan).
pelmo-nlp-no-mail = Willakuy p'anqata apachinanpaqqa panelqa correo kamachiykunatam (--mail) necesitan.
pelmo-nlp-entry = Qillqa
pelmo-nlp-sent = Apachisqa
pelmo-nlp-send = Puchuq { $n } kaqkunaman apachiy
pelmo-nlp-sent-of = { $total } kaqmanta { $n } kaqman
pelmo-nlp-done = { $n } correo lluqsirqan. { $left } puchun.
pelmo-nlp-cap-reached = P'unchawpi { $cap } kamachisqamanña chayarqan: puchuqtaq paqarin lluqsinqa, kikin botonwan.
pelmo-nlp-offer = ¿«{ $title }» nisqata qillqakuqkunaman apachinkichu?
# Eight lines: title, summary, the link, then the unsubscribe note after a dash.
pelmo-nlp-mail-body =
    { $title }

    { $summary }

    Ñawinchay: { $url }

    —
    Kayqa chayamusunki { $site } nisqapa willakuy p'anqanman qillqakusqaykiraykum. Lluqsinaykipaq: { $unsubscribe }


## Site defects: severity words and reading the site folder

pelmo-def-error = pantasqa
pelmo-def-warning = willakuy
# A text that does not come from the catalog (a system or TOML error), shown as is.
pelmo-def-raw = { $text }
pelmo-def-unreadable = manam ñawinchakunchu: { $error }
pelmo-def-no-language = aswan pisiqa huk simi necesitakun
pelmo-def-not-a-folder = { $path } manam carpetachu
pelmo-def-not-md = mana .md kaq contenido archivo
pelmo-def-type-undeclared = «{ $type }» layaqa manam pelmo.toml ukhupi willasqachu
pelmo-def-bad-key = «{ $key }» llavepiqa mana a-z, 0-9, - utaq _ kaq kachkan
pelmo-def-language-undeclared = «{ $lang }» simiqa manam willasqachu
pelmo-def-no-front-matter = +++ … +++ umanqa pisin
pelmo-def-front-matter = uman: { $error }
pelmo-def-bad-state = «{ $state }» kay: draft, review, approved, published utaq archived
pelmo-def-wrong-kind = mana allin layayuq chanin
pelmo-def-state-in-base = imayna kasqanqa tiqsi simi archivopim kanan
pelmo-def-md-and-fabel = qillqaqa .md kaqpas .fabel kaqpas: hukllata saqiy
pelmo-def-no-base-file = «{ $key }» nisqap t'ikrasqan, mana tiqsi simi archivoyuq ({ $base })
pelmo-def-fabel-feature = .fabel kaqqa fabel nisqayuq ruwasqa pelmotam necesitan


## Site defects: validation of the site file and the entries

pelmo-def-route-no-slug = «{ $type }» layapa ñanninqa manam {"{"}slug{"}"} nisqayuqchu: llapan qillqankunam kikin URLman chayanman
pelmo-def-dated-no-date = «{ $type }» layaqa p'unchawniyuqmi, ichaqa manam date layayuq date campota willanchu
pelmo-def-template-missing = «{ $template }» plantillaqa manam templates/ ukhupichu
pelmo-def-feed-type = feedqa «{ $type }» layam, chaytaq mana kanchu
pelmo-def-menu-link = «{ $menu }» menúqa @{ $target } nisqaman t'inkin, chaytaq mana kanchu
pelmo-def-missing-required-lang = «{ $lang }» mana kaspa willachisqa, chaytaq necesitakun: t'ikray utaq borradorman kutichiy
pelmo-def-unreviewed = qhawarisqa «{ $lang }» mana kaspa willachisqa: { $who } t'ikrarqan, manataq pipas qhawarirqanchu; huk allichaq qhawarisqa nispa marcan, utaq qillqaqa borradorman kutin
pelmo-def-not-translatable = mana t'ikrana: tiqsi simi archivopim kanan
pelmo-def-required-empty = necesitakun, ch'usaqtaq
pelmo-def-variants-shape = [[variants]] hina kanan
pelmo-def-not-a-date = manam YYYY-MM-DD[THH:MM:SS…] p'unchawchu
pelmo-def-media-missing = «{ $media }» medios archivoqa manam media/ ukhupichu
pelmo-def-not-one-of = manam kaykunamanta hukchu: { $options }
pelmo-def-not-of-kind = manam { $kind } layachu
pelmo-def-undeclared-field = «{ $type }» layaqa manam kay campota willanchu (¿pantasqa qillqasqachu?)
pelmo-def-access = access nisqaqa "members" (miembrokunallapaq) utaq "public"
pelmo-def-ambiguous-link = @{ $key } iskayrayaqmi: achka layakunam chay llaveyuq qillqakunata hap'inku; @laya/{ $key } qillqay
pelmo-def-dead-link = @{ $key } nisqaman t'inki, chaytaq mana kanchu
pelmo-def-media-named-missing = media/{ $media } nisqata sutichan, chaytaq mana kanchu
pelmo-def-url-taken = { $url } URLqa { $other } nisqapañam
pelmo-def-stale-translation = mawk'a t'ikrasqa: t'ikrasqa kasqanmanta tiqsi simi hukchakurqanña
pelmo-def-no-description = mana willakuyniyuq: og:description ch'usaqmi lluqsin
pelmo-def-no-semantic-index = mana sentido indiceyuq: embeddings daemonqa manam { $socket } nisqapi kutichirqanchu ({ $error }); simikunawan maskayqa llamk'allanraqmi
pelmo-def-heavy-media = { $mb } MB llasan
pelmo-def-image-too-large = nisyu hatunmi k'ullu copiakunapaq decodificanapaq (512 MiB pixelkunapi aswan); kikinlla publicakun


## Site defects: theme (palette pairs, bases, choices) and mail settings

pelmo-def-pair-text-bg = pampa hawapi qillqa
pelmo-def-pair-text-surface = hawa hawapi qillqa
pelmo-def-pair-links = pampa hawapi t'inkikuna (acento)
pelmo-def-pair-button = acento hawapi botonpa qillqan
pelmo-def-pair-accent2 = pampa hawapi iskay kaq acento
pelmo-def-no-base = manam «{ $base }» tiqsi kanchu (kaqkuna: { $options })
pelmo-def-not-a-role = «{ $role }» manam llimp'ikunapa ruranachu (kaqkuna: { $options })
pelmo-def-not-a-color = { $role } = «{ $value }» manam #rrggbb llimp'ichu
pelmo-def-x-not-one-of = «{ $value }» manam kaykunamanta hukchu: { $options }
pelmo-def-unreadable-pair = { $pair } manam allinta ñawinchakunchu: { $bg } hawapi { $fg } { $ratio } qun, WCAG AA nisqataq { $min } mañan
pelmo-def-orders-url = «{ $url }» manam hunt'asqa URLchu (https://…)
pelmo-def-mail-svg = «{ $image }» SVGmi, Gmail Outlookpas manam correopi rikuchinkuchu: PNG utaq JPG llamk'achiy
pelmo-def-mail-not-image = «{ $image }» manam rikchay hinachu (png, jpg, gif utaq webp)
pelmo-def-mail-http = rikchayqa https nisqawanmi rinan: achka correo programakunam http kaqkunata mana rikuchinkuchu
pelmo-def-not-in-media = «{ $media }» manam media/ ukhupichu


## Site defects: shop prices, stock and variants

pelmo-def-price-kind = manam chaninchu: yupayta utaq "45.50" hina qillqata apan
pelmo-def-price-chars = «{ $text }» manam chaninchu: yupaykunalla huk puntowan, mana qullqi sutiyuq nitaq signoyuq
pelmo-def-price-decimals = «{ $text }» qullqimanta aswan decimalniyuqmi ({ $decimals })
pelmo-def-price-big = «{ $text }» ancha hatunmi
pelmo-def-stock = stockqa hunt'asqa yupay hinam, 0 utaq aswan
pelmo-def-variant-no-name = { $n } variante: sutin pisin
pelmo-def-variant-repeated = «{ $name }» variante iskay kutim
pelmo-def-variant = «{ $name }» variante: { $what }
pelmo-def-variant-no-price = «{ $name }» variante: mana chaniniyuq, ruruypas manataq chaniniyuqchu
pelmo-def-unsellable = mana chaniniyuq mana varianteyuq ruruyqa manam rantikuyta atikunchu
pelmo-def-currency = «{ $currency }» manam ISO 4217 qullqi codigochu (kimsa hatun letrakuna, USD utaq PEN hina)
pelmo-def-decimals = { $n } decimalkuna: 0 nisqamanta 4 nisqakama
pelmo-def-not-a-path = «{ $path }» manam ñanchu: / nisqawanmi qallarin
pelmo-def-type-missing = «{ $type }» layaqa manam kanchu
pelmo-def-type-no-price = «{ $type }» layaqa manam price nitaq variants willanchu
pelmo-def-payment = «{ $value }» manam pelmo riqsisqan qullqichana ñanchu: { $options }
pelmo-def-not-a-site-language = «{ $lang }» manam sitiopa siminchu
pelmo-def-products-later = rurukunaqa qhatuwanmi chayamunqa (Q24)


## Site defects: content blocks

pelmo-def-block-unknown-field = { $where }: «{ $key }» manam kay bloquepa camponchu (kaykunayuq: { $options })
pelmo-def-block-required = { $where }: «{ $field }» necesitakunmi, ch'usaqtaq
pelmo-def-block-items-count = { $where }: «{ $field }» { $min } nisqamanta { $max } nisqakama kaqkunata apan, { $n } kaqniyuqmi
pelmo-def-block-item-not-table = { $where }: «{ $field }» nisqapa { $i } kaq kaqnin manam tablachu {"{"} … {"}"}
pelmo-def-item-where = { $where }, { $field } { $i }
pelmo-def-not-bool = manam true nitaq false
pelmo-def-not-items = manam kaqkunapa listanchu
pelmo-def-not-text = manam qillqachu
pelmo-def-block-field = { $where }: «{ $field }» { $what }
pelmo-def-blocks-not-list = manam bloquekunapa listanchu: [[blocks]] nisqata kindninwan qillqakun
pelmo-def-block-not-table = { $n } bloque: manam [[blocks]] tablachu
pelmo-def-block-no-kind = { $n } bloque: «kind» pisin
pelmo-def-block-later = { $n } bloque: «{ $kind }» manaraqmi kanchu: { $when }
pelmo-def-block-unknown = { $n } bloque: manam «{ $kind }» bloquekuna kanchu (kaqkuna: { $options })
pelmo-def-block-where = { $n } bloque ({ $kind })
pelmo-def-block-variant = { $where }: { $variant } varianteqa manam kanchu (kaqkuna: { $options })
pelmo-def-block-id = { $where }: «{ $id }» idqa letrakunallata, yupaykunallata, - _ imallata apan


## Site defects: templates and the projection

pelmo-def-tpl-line = { $line } siq'i: { $what }
pelmo-def-tpl-unclosed = `{"{{"}` manam hayk'appas wichqakunchu
pelmo-def-tpl-stray-close = `{"{{"}/{ $name }{"}}"}` mana kichasqa seccionniyuq
pelmo-def-tpl-crossed = «{ $closes }» wichqakun, kichasqa seccióntaq «{ $open }» kachkaptin ({ $line } siq'i)
pelmo-def-tpl-empty = ch'usaq `{"{{}}"}`
pelmo-def-tpl-open-section = «{ $name }» seccionqa manam hayk'appas wichqakunchu
pelmo-def-tpl-missing = manam kanchu
pelmo-def-tpl-cycle = partialkuna 32 patamanta aswan ukhu k'askasqa (¿muyuchu?)
pelmo-def-tpl-raw-not-html = `{"{{{"}{ $name }{"}}}"}` manam escapanchu, «{ $name }» nisqataq manam HTMLchu: `{"{{"}{ $name }{"}}"}` llamk'achiy
pelmo-def-tpl-no-partial = «{ $name }» partialqa manam kanchu
pelmo-def-tpl-no-asset = «{ $path }» recursoqa manam kanchu
pelmo-def-tpl-unknown-field = { $line } siq'i: plantillaqa entry.{ $field } nisqata sutichan, «{ $type }» layataq manam chay camponiyuqchu
pelmo-def-tpl-too-deep = seccionkuna 100 patamanta aswan ukhu k'askasqa
pelmo-def-no-list-template = «{ $type }» layaqa listayuqmi, ichaqa manam «{ $template }» plantilla kanchu
pelmo-def-output-unknown-type = «{ $path }» lluqsiyqa «{ $type }» layata sutichan, chaytaq mana kanchu
pelmo-def-broken-ref = p'akisqa t'inki: { $ref }
pelmo-def-in-fabel = kay qillqaqa .fabel ukhupim tiyan: fabel nisqapi allichay
pelmo-def-unsafe-path = «{ $path }» sitiomanta hawaman apanmanmi
pelmo-def-bad-language-code = «{ $code }» manam simip codigonchu
pelmo-def-duplicate-version = huk archivo, { $other }, kikin versionniyuqmi; kaytam llamk'achikun
pelmo-def-unwritable-field = «{ $field }» campoqa TOML mana apayta atisqan qillqatam hap'in


## Command line: verb output

# Plural: $n is a number; the variant picks the singular or the plural noun.
pelmo-cli-errors = { $n } pantasqa
pelmo-cli-unreadable = carpetaqa manam ñawinchakunchu
pelmo-cli-bad-seed = { $path }: manam 32 byteyuq hex muhuchu (`keldo keygen` hukta ruran)
pelmo-cli-seed-mode = hukkunapas { $path } nisqata ñawinchankuman (modo { $mode }); `chmod 600` nisqawan waqaychay
pelmo-cli-created = { $dir } rurasqa — `pelmo preview { $dir }` nisqawan malliy
pelmo-cli-check-mirror = allinmi: { $pages } p'anqakuna, { $broken } p'akisqa t'inkikuna
pelmo-cli-check-site = allinmi: { $types } layakunapi { $entries } qillqakuna, { $langs } simikuna
pelmo-cli-built = { $dir } ukhupi { $files } archivokuna
pelmo-cli-stale = { $path } manam kay ruwaypi paqarirqanchu: qichunaykikama willachisqa kachkanqa
pelmo-cli-stale-more = { $n } archivokuna aswan, kay ruway mana ruwasqan
pelmo-cli-unsafe-output = { $path }: kay lluqsina ñanqa lluqsina carpetamanta hawaman rinman; manam chaypi qillqanichu
pelmo-cli-published = willachisqa { $tree } { $hash } ({ $files } archivokuna, { $blobs } musuq blobkuna)
pelmo-cli-unchanged = mana hukchaykuna: { $tree } { $hash } nisqapiraqmi
pelmo-cli-chrome-missing = --chrome { $path }: manam kanchu
pelmo-cli-no-chrome = --render nisqaqa Chrome nisqatam necesitan, PATH ukhupitaq manam kanchu (utaq --chrome nisqawan quy)


## Command line: absorbing a site

pelmo-cli-abs-content = { $entries } qillqakuna, { $pages } p'anqakuna, { $fixed } takyasqa p'anqakunapas; media/ ukhupi { $media } archivokuna — { $dir } ukhupi
pelmo-cli-abs-categories = /category/<x>/ urapi { $n } categoriakuna etiqueta hina
pelmo-cli-abs-shell = kawsaq sitiopa rikchaynin (uman, chakin, estilonkunapas) plantillakunaman yaykurqan
pelmo-cli-abs-products = { $currency } qullqipi { $n } rurukuna ({ $variants } variantekuna)
pelmo-cli-abs-products-fixed = { $n } rurukuna takyasqa p'anqa hina qhipanku (qhatuqa manam ñawinchayta atirqanchu)
pelmo-cli-abs-shop-payment = qhatuqa manaraqmi qullqichana ñanniyuqchu: pelmo.toml nisqapa shop t'aqanpi instructions utaq payment nisqata makiykiwan yapay
pelmo-cli-abs-index = { $path } ukhupi qillqakunapa indicen
pelmo-cli-abs-drafts = { $n } mana willachisqa kaqkuna hawapi qhiparqan
pelmo-cli-abs-category-moved = «{ $wp }» categoriaqa kunanqa «{ $q }» nisqañam: mawk'a tiyananqa pusapun
pelmo-cli-abs-to-original-entries = qillqakunapi { $n } t'inkikuna qallariy sitiomanraqmi qhawachkanku
pelmo-cli-abs-forms-content = { $n } takyasqa p'anqakuna formularioyuqmi: keldopa formulario funcionninwan llamk'allanqaku
pelmo-cli-abs-check = qhawarisqa: { $types } layakunapi { $entries } qillqakuna, mana pantasqayuq
pelmo-cli-abs-redirects-table = _redirects ukhupi { $n } mawk'a tiyanakuna (keldom sach'amanta qun)
pelmo-cli-abs-no-target = kikin p'anqankuna mana kaq { $n } kaqkuna qallariy p'anqaman utaq indiceman rinku: { $list }
pelmo-cli-abs-mirror = { $dir } ukhupi { $pages } p'anqakuna { $files } recursokunapas ({ $mb } MB)
pelmo-cli-abs-from-sitemaps = { $n } p'anqakuna sitemapkunamanta hamurqan
pelmo-cli-abs-query-skipped = { $n } tapukuyniyuq p'anqakuna mana qhatisqachu: qhatisqaqa mana tapukuykunata qunchu
pelmo-cli-abs-sitemap-failed = sitemap mana ñawinchasqa: { $url }: { $error }
pelmo-cli-abs-rendered = Chromeqa { $total } p'anqakunamanta { $n } kaqta hukcharqan renderizaspa
pelmo-cli-abs-not-rendered = { $url } manam renderizakurqanchu: { $error }
pelmo-cli-abs-cap = archivokunapa utaq bytekunapa kamachisqanman chayarqan: qhatisqaqa mana hunt'asqachu
pelmo-cli-abs-more-failed = … hinallataq { $n } pantasqakuna aswan
pelmo-cli-abs-to-original = kikin sitioman { $n } t'inkikuna qallariy sitiomanraqmi qhawachkanku (mana contenido, utaq mana uraqachisqa)
pelmo-cli-abs-lint = lint: { $pages } p'anqakuna, { $broken } p'akisqa t'inkikuna
pelmo-cli-abs-forms = { $n } p'anqakuna formularioyuqmi: keldopa formulario funcionninmi chaskin (ñanninqa uraypi bloquepi)
pelmo-cli-abs-keldo-block = Kay bloqueta /etc/keldo/keldo.conf nisqaman yapay; panel «{ $tree }» sach'ata willachiptinmi kamachinqa:
pelmo-cli-abs-redirected = qallariy sitiopa { $n } tiyanankuna pusapun (bloquepi ñan hina rinku):


## Command line: panel, users, import, preview, mail

pelmo-cli-unknown-translator = --translator: manam «{ $kind }» nisqata riqsinichu
pelmo-cli-mock-translator = --translator mock: ecoqa qhatillanmi, manam t'ikranchu; manam t'ikray hina qukunchu
pelmo-cli-panel-at = panel { $addr } nisqapi
pelmo-cli-users-in-source = --users { $users } --source { $source } ukhupim: carpetata willachispaqa usuariokunapa archivonta llavenkunatawan apanman; hawaman churay
pelmo-cli-history-in-source = --history { $history } --source { $source } ukhupim: sapa commit historiatapas hapinman; hawaman churay
pelmo-cli-password-for = { $name } nisqapa contraseñan:
pelmo-cli-user-saved = { $name } ({ $role }) { $path } ukhupi waqaychasqa
pelmo-cli-imported = { $dir } ukhuman { $entries } qillqakuna apamusqa ({ $translations } t'ikrasqakuna, { $drafts } borradorkuna)
pelmo-cli-unsaid = hawapi qhiparqan: { $what }
pelmo-cli-imp-field-dropped = { $slug }: «{ $field }» campoqa manam apamusqachu
pelmo-cli-imp-not-list = { $file }: JSON qillqakuna listatam suyakurqa
pelmo-cli-imp-no-slug = mana slugniyuq qillqa
pelmo-cli-imp-no-body = { $slug }: HTML ukhun pisin
pelmo-cli-imp-no-body-en = { $slug }: inglés simipi ukhun pisin
pelmo-cli-preview-at = ñawpaqta qhawana http://{ $addr }/ nisqapi (Ctrl-C lluqsinapaq)
pelmo-cli-rebuilt = yapamanta ruwasqa
pelmo-cli-already-site = { $dir } sitioñam (pelmo.toml nisqayuq): manam hawanmanta qillqanichu
pelmo-cli-scaffold-exists = { $path } kachkanñam: manam hukmanta qillqanichu
pelmo-cli-mail-missing = { $key } pisin
pelmo-cli-mail-status = Resend kutichirqan { $code }: { $body }
pelmo-cli-mail-net = llikaqa nirqan { $error }
pelmo-cli-unavailable = `pelmo { $verb }` manaraq kay versionpi kanchu


## Command line: help headings and usage errors

pelmo-help-usage = Imayna llamk'achina
pelmo-help-commands = Kamachikuykuna
pelmo-help-arguments = Argumentokuna
pelmo-help-options = Akllanakuna
pelmo-help-default = mana nisqaqa: { $value }
pelmo-help-possible = atikuq chaninkuna: { $values }
pelmo-line-error = pantasqa
pelmo-line-tip = yuyaychay
pelmo-line-more = Aswan yachanaykipaq '--help' nisqata malliy.
pelmo-line-unknown-arg = mana suyasqa argumento '{ $arg }'
pelmo-line-unknown-command = manam '{ $cmd }' kamachikuy kanchu
pelmo-line-missing = kay necesitakuq argumentokunaqa manam qusqachu:
pelmo-line-missing-command = '{ $cmd }' huk kamachikuytam necesitan, manataq ima qusqapas kanchu
pelmo-line-commands = kamachikuykuna: { $values }
pelmo-line-value-missing = '{ $arg }' huk chanintam necesitan, manataq ima qusqapas kanchu
pelmo-line-value-invalid = '{ $value }' chaninqa manam '{ $arg }' nisqapaq valenchu
pelmo-line-number-empty = ch'usaqmi
pelmo-line-number-digit = manam hunt'asqa yupaychu
pelmo-line-number-big = yupayqa ancha hatunmi
pelmo-line-conflict = '{ $arg }' argumentoqa manam { $other } nisqawan kuska llamk'achikunmanchu
pelmo-line-repeated = '{ $arg }' argumentoqa huk kutimanta aswan qusqa karqan
pelmo-line-no-equals = '{ $arg }' chaninninta igual signo qhipapi necesitan
pelmo-line-too-many = '{ $arg }' nisqapaq huk chanin aswan: '{ $value }'
pelmo-line-too-few = '{ $arg }' { $n } chaninkunatam necesitan, { $got } kaqllatataq chaskirqan
pelmo-line-wrong-number = '{ $arg }' { $n } chaninkunatam necesitan, { $got } kaqtataq chaskirqan
pelmo-line-utf8 = huk argumentoqa manam allin UTF-8 qillqachu
pelmo-line-tip-similar-command = kaq hina kamachikuy kachkan: { $similar }
pelmo-line-tip-similar-arg = kaq hina argumento kachkan: { $similar }
pelmo-line-tip-similar-value = kaq hina chanin kachkan: { $similar }
pelmo-line-tip-as-value = '{ $arg }' nisqata chanin hina qunaykipaq '{ $cmd }' qillqay
pelmo-line-tip-remove-dashes = '{ $cmd }' kamachikuyqa kachkanmi: llamk'achinaykipaq ñawpaqninpi '--' nisqata qichuy
pelmo-line-tip-exists = '{ $arg }' kachkanmi


## Command line: help texts of verbs and arguments

# Composed: pelmo-help-flag- with help or version, pelmo-help-cmd- with the verb path,
# pelmo-help-arg- with the verb path and the argument name, words joined by "-".
pelmo-help-flag-help = Yanapayta rikuchiy
pelmo-help-flag-version = Versionta rikuchiy
pelmo-help-cmd = Contenido kamachiq: qillqakunapa carpetan, silq'usqa sitioman rikuchisqa
pelmo-help-cmd-help = Kay yanapayta rikuchiy, utaq huk kamachikuypa yanapayninta
pelmo-help-arg-help-subcommand = Yanapayninta munasqayki kamachikuy
pelmo-help-cmd-new = Sitio carpetata ruran, plantillakunawan huk qhawarina qillqawanpas.
pelmo-help-arg-new-dir = Musuq sitiopa carpetan
pelmo-help-cmd-check = Carpetata ñawinchan, qhawarintaq: pantasqakuna willakuykunapas, archivonwan camponwan.
pelmo-help-arg-check-dir = Sitiopa carpetan
pelmo-help-cmd-build = Sitiota huk directorioman rikuchin.
pelmo-help-arg-build-dir = Sitiopa carpetan
pelmo-help-arg-build-out = Maypi rikuchisqa sitio qillqakun
pelmo-help-arg-build-drafts = Borradorkunatapas churay (ñawpaqta qhawana)
pelmo-help-cmd-preview = Ñawpaqta qhawanata kaypi qun, imapas hukchakuptintaq yapamanta ruran.
pelmo-help-arg-preview-dir = Sitiopa carpetan
pelmo-help-arg-preview-listen = Ñawpaqta qhawana qukunanpaq tiyana
pelmo-help-cmd-publish = keldoman willachin: kaypi waqaychanaman utaq purichkaq servidorpa socketninman.
pelmo-help-arg-publish-dir = Sitiopa carpetan
pelmo-help-arg-publish-tree = keldopi sach'apa sutin
pelmo-help-arg-publish-key = Silq'una muhu (keldo keygen hukta ruran)
pelmo-help-arg-publish-store = Kay maquinapi keldo waqaychana, socketpa rantinpi
pelmo-help-arg-publish-control = keldopa kamachina socketnin (mana nisqaqa /run/keldo/control.sock)
pelmo-help-arg-publish-note = Willachisqa versionwan waqaychakuq willakuy
pelmo-help-cmd-absorb = Ñam renderizasqa sitiota (WordPress, Joomla, Drupal, Wix, Squarespace utaq makiwan ruwasqa) rirpu sitio hina ch'unqan: p'anqankunata necesitasqankunatapas uraqachin, llapanta kaypi waqaychan, pelmo.toml nisqatataq qillqan. Carpetaqa ch'usaqmi kanan. absorb-wordpress nisqaqa kikin kamachikuymi.
pelmo-help-arg-absorb-url = Ch'unqanapaq sitiopa tiyanan
pelmo-help-arg-absorb-dir = Maypi rinan carpeta (ch'usaq utaq musuq)
pelmo-help-arg-absorb-wait-ms = Mañakuykuna chawpipi milisegundokuna
pelmo-help-arg-absorb-max-files = Uraqachinapaq aswan achka archivokuna
pelmo-help-arg-absorb-env-proxy = Muyuriqpa proxynta llamk'achiy (https_proxy); mana chayqa chiqaqta rin
pelmo-help-arg-absorb-site = Musuq sitiopa sutin, qillqakuq keldo bloquepaq
pelmo-help-arg-absorb-tree = Panel willachinan sach'apa sutin
pelmo-help-arg-absorb-render = Sapa p'anqata mana ventanayuq Chromewan renderizay manaraq waqaychaspa: scriptninkunap kargaspa rurasqan yaykun
pelmo-help-arg-absorb-chrome = --render nisqapaq Chrome; mana chayqa PATH ukhupi ñawpaq kaq
pelmo-help-arg-absorb-as-content = WordPress REST API nisqawan qillqakunata p'anqakunatapas ñawinchay, ruwasqa sitiotataq ruray; API mana qusqanqa takyasqa p'anqa hina qhipan
pelmo-help-arg-absorb-external-assets = Sitiop huk dominiokunamanta kargasqantapas apamuy (Wix utaq Squarespace CDN), /ext/<dominio>/ urapi
pelmo-help-cmd-panel = Web panel (keldo qhipapi tiyan).
pelmo-help-arg-panel-source = Sitiopa carpetan
pelmo-help-arg-panel-users = Panelpa usuario archivon
pelmo-help-arg-panel-tree = keldopi sach'apa sutin
pelmo-help-arg-panel-listen = unix:/run/pelmo/panel.sock utaq 127.0.0.1:8041
pelmo-help-arg-panel-store = Kay maquinapi keldo waqaychana, socketpa rantinpi
pelmo-help-arg-panel-control = keldopa kamachina socketnin
pelmo-help-arg-panel-key = Silq'una muhu. Mana kaptinqa panelqa yuyaychallanmi, manam willachinchu
pelmo-help-arg-panel-insecure-cookies = Mana Secureyuq cookiekuna (kaypi mana TLSyuq malliykunallapaq)
pelmo-help-arg-panel-after-publish = Willachisqa utaq kutichisqa qhipapi puriq kamachikuy (sh -c), PELMO_ACTION, PELMO_TREE, PELMO_HASH, PELMO_SOURCE, PELMO_USER nisqakunawan
pelmo-help-arg-panel-forms = keldopa formulario funcionninpa .kv nisqan (<functions>/forms.kv): sitiopa formulario apachisqankuna, panelmanta ñawinchanapaq
pelmo-help-arg-panel-orders = keldopa rantina funcionninpa .kv nisqan (<functions>/checkout.kv): qhatupa mañakuyninkuna, qhawanapaq imayna kasqankuta hukchanapaqpas
pelmo-help-arg-panel-accounts = keldopa cuenta funcionninpa .kv nisqan (<functions>/accounts.kv): ñawinchaqkunapa cuentankuna, qillqakunata rimanankupaq
pelmo-help-arg-panel-orders-state = Maypi panel mañakuykunapa imayna kasqanta waqaychan (mana nisqaqa --users kinraypi orders-state.json)
pelmo-help-arg-panel-access-log = keldopa yaykuy qillqasqan: sitiopa watukuyninkuna panelpi, mana cookieyuq nitaq scriptyuq. Kinranpi muyusqa t'aqakunatapas ñawinchan
pelmo-help-arg-panel-translator = Panelmanta t'ikraq modelo: anthropic, gemini, deepseek, cohere, ollama:<modelo> utaq claude-cli, munaspaqa :<modelo> nisqawan. Llaveqa muyuriqmanta hamun. T'ikrasqanqa yanapasqa borrador hinam yaykun, mana qhawarisqataq manam willachikunchu
pelmo-help-arg-panel-history = Pukyupa ñawpa rurasqankunayuq dorsk repo: sapa waqaychasqam waqaychaqpa silq'usqan commit, willachiytaq huk release. Mana kaptinqa rurakun
pelmo-help-arg-panel-mail = Rantiqman correopaq pakasqakuna (RESEND_API_KEY, MAIL_FROM, LLAVE=chanin sapa siq'ipi): kaywan, mañakuyta «apachisqa» nispa marcaptiykiqa rantisqan simipi willan
pelmo-help-cmd-user = Panelpa usuarionkuna.
pelmo-help-cmd-user-add = Usuariota ruran utaq hukchan (contraseñata entrada estándar nisqanta mañan).
pelmo-help-arg-user-add-name = Usuariopa sutin
pelmo-help-arg-user-add-role = Ruranan
pelmo-help-arg-user-add-users = Panelpa usuario archivon
pelmo-help-cmd-import = Huk generadormanta contenidota apamun.
pelmo-help-cmd-import-json-blog = Huk construir.py nisqapa pukyun (entradas.json + HTML ukhukuna).
pelmo-help-arg-import-json-blog-from = Qallariy blogpa carpetan
pelmo-help-arg-import-json-blog-into = pelmo sitiopa carpetan (mana kaptinqa rurakun)
pelmo-help-cmd-server = Kay maquinapi pelmota servicio hina instalan utaq qichun.
pelmo-help-cmd-server-install = keldota, sitiota, paneltapas servicio hina purichkaqta saqin, dominiopaq ACME certificadowan.
pelmo-help-cmd-server-uninstall = Instalasqata listanman hina paskan.
pelmo-help-arg-server-install-domain = Sitiopa dominion; kay maquinaman qhawachkananmi
pelmo-help-arg-server-install-email = Let's Encrypt nisqapaq correo (tukukuy willakuykuna)
pelmo-help-arg-server-install-production = Chiqaq certificadokuna; mana kaptinqa staging nisqap malliy certificadonkuna
pelmo-help-arg-server-install-acme-directory = Huk ACME directorio (sapan CA, utaq malliykunapi Pebble)
pelmo-help-arg-server-install-acme-ca-root = Chay directoriopa CA nisqan, PEMpi
pelmo-help-arg-server-install-admin = Panelpa ñawpaq kaq usuarionpa sutin
pelmo-help-arg-server-install-mail-secrets = RESEND_API_KEY= MAIL_FROM= nisqayuq archivo: cuentakunapaq, willakuy p'anqapaq, panelpaqpas correo
pelmo-help-arg-server-uninstall-purge = Sitiota, usuariokunata, certificadokunata, qillqasqakunatapas qichuy
pelmo-help-arg-panel-newsletter = keldopa willakuy p'anqa funcionninpa .kv nisqan: willakuy p'anqaman qillqakuqkuna
pelmo-help-arg-panel-newsletter-daily = Sapa p'unchaw willakuy p'anqa correokuna, aswan achkaqa (quqpa kamachisqan)
pelmo-help-cmd-backup = Sitiota huk sapalla takyachina archivopi waqaychan: carpetata, panel hina kikin akllanakunawantaq usuariokunata llavenkunatawan, silq'usqa sach'akunata, apachisqakunata, mañakuykunata, ñawpa rurasqakunatapas.
pelmo-help-arg-backup-source = Sitiopa carpetan
pelmo-help-arg-backup-file = Qillqanapaq respaldo archivo
pelmo-help-arg-backup-users = Panelpa usuario archivon
pelmo-help-arg-backup-store = Silq'usqa sach'akunayuq keldo waqaychana
pelmo-help-arg-backup-tree = Chay waqaychanapi kay sitiopa sach'an
pelmo-help-arg-backup-forms = keldopa formulario funcionninpa .kv nisqan
pelmo-help-arg-backup-orders = keldopa rantina funcionninpa .kv nisqan
pelmo-help-arg-backup-orders-state = Panelpa mañakuyninkunapa imayna kasqan
pelmo-help-arg-backup-history = Pukyupa ñawpa rurasqankunayuq dorsk repo
pelmo-help-arg-backup-key = Sitiopa silq'una muhun: mana kaptinqa kutichisqa sitioqa manam willachinchu
pelmo-help-cmd-restore = Respaldota takyachin, musuq carpetamantaq paskan, panelman imakunata qunaykitapas willan.
pelmo-help-arg-restore-file = Respaldo archivo
pelmo-help-arg-restore-dir = Paskanapaq musuq carpeta
pelmo-help-arg-restore-check = Takyachillay: manam imatapas qillqanchu


## Backup and restore

pelmo-backup-done = { $path } ukhupi respaldo: { $files } archivokuna, { $mb } MB, { $s } s ukhupi.
pelmo-backup-piece = { $role }: { $files } archivokuna, { $kb } KB
pelmo-backup-root = Respaldopa sap'in: { $root }
pelmo-backup-verified = { $host } nisqapa respaldonqa allinmi: { $files } archivokuna, { $mb } MB, sapa t'aqapas sap'inpas tupanmi.
pelmo-backup-err-read = Manam { $path } nisqata ñawinchayta atikurqanchu: { $error }
pelmo-backup-err-write = Manam { $path } nisqata qillqayta atikurqanchu: { $error }
pelmo-backup-err-not-backup = Chay archivoqa manam pelmopa respaldonchu.
pelmo-backup-err-version = Respaldoqa kay pelmo mana riqsisqan versionmantam ({ $v }).
pelmo-backup-err-truncated = Respaldoqa kuchusqam: tukukuynin pisin.
pelmo-backup-err-broken = Respaldoqa waqllisqam: { $role } { $path } manam nisqan contenidoyuqchu.
pelmo-backup-err-root = Respaldopa sap'inqa manam tupanchu: kayqa manam qillqasqa archivochu.
pelmo-backup-err-unsafe-path = Respaldoqa tiyananmanta lluqsiq ñanta apan: { $path }
pelmo-backup-err-dest-not-empty = { $path } manam ch'usaqchu: musuq carpetaman kutichiy.
pelmo-backup-err-tree-unpublished = «{ $tree }» sach'aqa manam chay waqaychanapi ima willachisqayuqpas.
pelmo-backup-err-store = Waqaychanapa huk archivonqa manam sutin nisqanchu: { $path }
pelmo-backup-err-kv = { $path } manam funcionkunapa waqaychanan hina ñawinchakunchu: { $error }


## Installing and uninstalling the server

pelmo-srv-command-failed = { $cmd } pantarqan: { $error }
pelmo-srv-no-keldo = keldoqa manam pelmop kinranpichu ({ $dir } ukhupi): iskaynin programayuq carpetamanta instalay
pelmo-srv-exists = { $path } kachkanñam: manam hawanmanta qillqanichu
pelmo-srv-not-root = kayqa sistemapa serviciokunata usuariokunatapas instalan: root hina puriy (sudowan)
pelmo-srv-no-systemd = kay maquinaqa manam systemd nisqawan qallarinchu, instalaqtaq serviciokunata systemd unidad hina churan
pelmo-srv-already = pelmoqa kaypi instalasqañam ({ $path }); yapamanta qallarinaykipaq: pelmo server uninstall
pelmo-srv-half = Instalayqa chawpillapi qhiparqan. Rurasqakunaqa listapim kachkan: pelmo server uninstall --purge paskan.
pelmo-srv-user-exists = { $user } usuarioqa kay maquinapi kachkanñam
pelmo-srv-users = ✓ sistemapa usuarionkuna: keldo, pelmo
pelmo-srv-programs = ✓ { $dir } ukhupi programakuna: { $list }
pelmo-srv-site = ✓ { $dir } ukhupi sitio, silq'usqa willachisqa ({ $pages } archivokuna)
pelmo-srv-services = ✓ purichkaq serviciokuna: keldo.service, pelmo-panel.service
pelmo-srv-done-site = Sitio:  { $url }
pelmo-srv-done-panel = Panel: { $url }  (usuario { $user })
pelmo-srv-done-password = Contraseña: { $password }
pelmo-srv-done-once = Contraseñaqa kay kutillam rikuchikun: kunan waqaychay. Hukchanaykipaq: pelmo user add.
pelmo-srv-staging = Certificadoqa malliy certificadom (Let's Encrypt staging): navegadorkunam sananchanqa. Llapan allinta llamk'aptinqa { $path } ukhupi acme_directory nisqata hukchay, utaq --production nisqawan yapamanta instalay.
pelmo-srv-dns = Certificadoqa chayamunqa { $domain } kay maquinaman qhawachkaptin, 80 443 puertokunapas kichasqa kaptin.
pelmo-srv-nothing = manam qichunapaq imapas kanchu ({ $path } manam kanchu)
pelmo-srv-removed = ✓ qichusqa ({ $n } kaqkuna paskasqa)
pelmo-srv-kept = willakuyniykikunaqa { $list } ukhupim qhipan; chaykunatapas qichunaykipaq: pelmo server uninstall --purge
pelmo-srv-secrets-missing = { $path } nisqapiqa { $key }=… pisin
pelmo-srv-functions = ✓ { $dir } ukhupi keldopa funcionninkuna: { $list }
# The functions directory is a literal so that no translation changes it.
pelmo-srv-no-mail = Mana --mail-secrets kaptinqa: cuentakunapas willakuy p'anqapas llamk'anmi, ichaqa manam correota apachinkuchu (takyachiy, contraseña, willakuy p'anqa). Qhipaman { "/var/lib/keldo/functions" } nisqapa .secrets archivonkunapi /var/lib/pelmo/mail.secrets nisqapipas yapay.
pelmo-srv-bad-domain = { $domain } manam host sutichu: qillqakunata, yupaykunata, "-", "." nisqakunallata churay (ahinata: ejemplo.pe)
pelmo-srv-skipped = { $kind } { $value }: manam instaladorpa ruwasqanchu, kasqallanpi saqisqa


## Absorbing a site: platform report and the absorber's refusals

pelmo-absorb-platform = plataforma: { $name }
pelmo-absorb-platform-other = huk (makiwan ruwasqa utaq mana riqsisqa)
pelmo-absorb-needs-render = { $name } p'anqata JavaScriptwan ruran: mana --render kaptinqa qhatisqaqa ch'usaq lluqsinmanmi
pelmo-absorb-foreign-domains = qhatisqaqa { $n } huk dominiokunamantaraqmi recursokunata kargan: { $list } (--external-assets apamun)
pelmo-absorb-foreign-fetched = huk dominiokunamanta { $n } recursokuna, /ext/<dominio>/ urapi
pelmo-abs-no-stdout = Chromeqa manam imatapas qurqanchu
pelmo-abs-chrome-timeout = Chromeqa manam { $s } s ukhupi tukurqanchu
pelmo-abs-chrome-exit = Chromeqa { $status } nisqawan { $bytes } bytekunawan tukurqan
pelmo-abs-too-big = { $bytes } bytemanta aswan
pelmo-abs-redirects-out = hawaman pusapun: { $url }
pelmo-abs-internal-address = ukhu tiyaqman mana risqachu: { $ip }
pelmo-abs-no-host = URLqa manam hostniyuqchu
pelmo-abs-not-empty = { $dir } manam ch'usaqchu
pelmo-abs-nothing = { $site } nisqamantaqa manam imatapas uraqachiyta atikurqanchu
pelmo-abs-nothing-because = { $site } nisqamantaqa manam imatapas uraqachiyta atikurqanchu: { $url }: { $why }
pelmo-abs-path-escapes = sap'inmanta lluqsiq ñan
pelmo-abs-not-json = { $url }: manam JSONchu ({ $error })
pelmo-abs-not-a-list = { $name }: manam listachu
pelmo-abs-no-rest-api = sitioqa manam WordPress REST API nisqata kutichinchu: { $error }


## Design mirror: refusals of page edits and new pages

pelmo-esp-no-parent = elementoqa manam taytayuqchu
pelmo-esp-not-among-siblings = elementoqa manam wawqinkuna ukhupichu
pelmo-esp-lost = chinkasqa
pelmo-esp-no-sibling = chay ladopiqa manam wawqin kanchu
pelmo-esp-unknown-op = mana riqsisqa ruray: { $op }
pelmo-esp-no-retag = <{ $from }> manam <{ $to }> nisqaman tukunchu
pelmo-esp-not-element = chayanaqa manam elementochu
pelmo-esp-no-body = p'anqaqa manam <body> nisqayuqchu
pelmo-esp-bad-path = { $path } ñanqa manam ima elementomanpas chayanchu
pelmo-esp-whole-body = llapan <body> nisqaqa manam llamiykukunchu
pelmo-esp-fragment-no-body = mana bodyyuq t'aqa
pelmo-esp-attr-not-allowed = mana permitisqa atributo: { $name }
pelmo-esp-no-origin = qallariy p'anqaqa manam kanchu
pelmo-esp-bad-address = mana allin tiyana
pelmo-esp-page-exists = chaypiqa huk p'anqa kachkanñam
pelmo-esp-origin-outside = qallariyqa sap'inmanta hawapim
pelmo-esp-html-not-allowed = <{ $tag }> ukhunqa manam HTML hina allichakunchu


## Server texts: challenge page, log statistics, bench summary

keldo-challenge-title = Huk ratulla
keldo-challenge-body = Manaraq kichakuspa, kay sitioqa navegadorniykita huk pisi yupayta mañan. Chaynatam mana samarispa purichkaq programakunata hark'an. Huk kutillam rurakun, huk pachatataq valen.
keldo-challenge-working = Yupachkan…
keldo-challenge-done = Tukusqa, yaykuchkan…
keldo-challenge-noscript = Kay yupaypaqqa JavaScript necesitakun. Programa kaspaqa, robots.txt nisqata kasukuy, aswan allillamanta mañakuy.
keldo-log-empty = Qillqasqapiqa manam mañakuykuna kanchu.
keldo-log-span = { $desde } kaqmanta { $hasta } kama { $n } mañakuykuna (UTC)
keldo-log-bytes = { $mb } MB qusqa
keldo-log-robots = Mañakuykunamanta { $pct } % robot nisqa programakunapa
keldo-log-latency = Unayay: p50 { $p50 } ms · p99 { $p99 } ms
keldo-log-codes = Kodigon hina
keldo-log-terminals = Kutichiynin hina
keldo-log-hosts = Aswan mañakusqa sitiokuna
keldo-log-paths = Aswan mañakusqa ñankuna
keldo-log-agents = Aswan mañakuq programakuna
keldo-bench-result = { $s } s ukhupi { $n } mañakuykuna = { $rps }/s · { $mb } MB/s · pantaykuna { $err } · p50 { $p50 } ms · p99 { $p99 } ms · p99,9 { $p999 } ms · aswan { $max } ms
