### Built-in message catalog of pelmo and keldo — locale en-US (English).
###
### Identifiers are kebab-case ASCII English words and stable: code names a
### message only by its identifier, and the translation lives here. The three
### catalogs hold the same identifiers, in the same order, with the same
### placeholders. Words between percent signs (%order%, %site%…) are not
### placeholders: whoever receives the text fills them in later.


## Panel screens: sign-in, board, entries, media

pelmo-login-title = Sign in to the panel
pelmo-login-user = User
pelmo-login-password = Password
pelmo-login-submit = Sign in
pelmo-login-bad = Wrong user or password
pelmo-login-wait = Too many attempts: wait { $s } s
pelmo-login-stale = The sign-in screen had expired: type your user and password again
pelmo-logout = Sign out
pelmo-board = Board
pelmo-type-entries =
    { $n ->
        [one] { $n } entry
       *[other] { $n } entries
    }
# Composed: pelmo-state- followed by the state's name.
pelmo-state-draft = Draft
pelmo-state-review = In review
pelmo-state-approved = Approved
pelmo-state-published = Published
pelmo-state-archived = Archived
pelmo-stale = Stale translation: the base language changed since it was translated
pelmo-missing-lang = Missing { $lang }
pelmo-new = New entry
pelmo-new-key = Key (a-z, 0-9, - and _)
pelmo-create = Create
pelmo-save = Save
pelmo-conflict = Someone saved this file while you were editing it. Theirs is on the left and yours on the right: nothing was lost.
pelmo-body = Body
pelmo-slug = Address (slug)
pelmo-state = State
pelmo-preview = Preview
pelmo-base-version = Base version ({ $lang })
pelmo-mark-current = Mark as current
pelmo-media = Media
pelmo-upload = Upload
pelmo-upload-type = That type of file cannot be uploaded: .{ $ext }
pelmo-upload-too-big = The file is over the { $tope } limit
pelmo-upload-broken = The image is damaged: it cannot be uploaded without checking what it carries inside
pelmo-in-use =
    { $n ->
        [one] used { $n } time
       *[other] used { $n } times
    }
pelmo-forbidden = You are not allowed to do this
pelmo-not-found = Not found
pelmo-bad-key = That name is not valid: only a-z, 0-9, - and _
pelmo-exists = Already exists
pelmo-media-file = File to upload
pelmo-done-uploaded = Uploaded as { $name }.
pelmo-media-outside = The media folder { $path } lies outside the site folder: the panel does not write there
pelmo-errors = Errors
pelmo-warnings = Warnings
pelmo-pages = Pages
pelmo-static-site =
    { $n ->
        [one] Mirror site: { $n } page
       *[other] Mirror site: { $n } pages
    }
pelmo-new-page = New page
pelmo-new-page-hint = The new page is a copy of another one: you edit it in place afterwards. It shows up in no menu until you link it from one.
pelmo-new-page-from = Copy of
pelmo-new-page-path = Address (a-z, 0-9, - and _; / for folders)
pelmo-new-page-title = Tab title (optional)
pelmo-new-page-bad = The page could not be created
pelmo-blocks-bad = The blocks in «{ $field }» could not be read: { $error }. Nothing was saved.
pelmo-skip-to-content = Skip to content
pelmo-mark-reviewed = I reviewed it: it can be published
pelmo-lang-self = English
pelmo-lang-choose = Panel language
pelmo-preview-no-commit = That version is not in the site's history.
pelmo-preview-no-history = This panel does not keep the site's history.
pelmo-new-type = Type
pelmo-new-page-example = retreats/new-retreat
pelmo-mirror-root-outside = The mirror's root { $root } lies outside the site folder: the panel does not read or write there


## Panel publishing, history and comparison

pelmo-publish = Publish
pelmo-publish-defects =
    { $n ->
        [one] Cannot publish: { $n } error
       *[other] Cannot publish: { $n } errors
    }
pelmo-publish-nothing = Nothing to publish
pelmo-publish-enter = Added
pelmo-publish-leave = Removed
pelmo-publish-change = Changed
pelmo-publish-done = Published: { $hash }
pelmo-publish-nokey = This panel has no signing key: the above is only proposed, and whoever holds the key publishes it with pelmo publish.
pelmo-after-failed = Published, but the step afterwards failed: { $error }
pelmo-history = History
pelmo-rollback = Roll back to the previous publication
pelmo-rollback-nothing = Nothing is published yet: there is nothing to roll back.
pelmo-rollback-first = This is the first publication: there is no earlier one to go back to.
pelmo-rollback-gone = The previous publication is no longer whole on the server: the site stays as it is.
pelmo-control-down = keldo's control socket does not answer: { $error }. Is `keldo serve` running?
pelmo-done-rolled-back = Rolled back to the previous publication: { $name } is served now.
pelmo-restore-folder = Return the folder to this version
pelmo-restore-offer = The site shows version { $hash }. The folder is still as it was: if you publish without touching anything, the previous content comes back. Returning it makes the folder equal to that version.
pelmo-restore-unpublished =
    { $n ->
        [one] The folder has { $n } unpublished change that is lost when returning it (each file keeps a copy in its versions):
       *[other] The folder has { $n } unpublished changes that are lost when returning it (each file keeps a copy in its versions):
    }
pelmo-restore-overwrite = Yes, overwrite the unpublished changes
pelmo-restore-confirm-needed = To return the folder, confirm that the unpublished changes are overwritten.
pelmo-restore-not-mirror = Only the folder of a mirror site can be returned to a published version: a generated site's source does not come out of the tree.
pelmo-restore-folder-done = The folder now matches version { $hash }: { $written } files written and { $removed } removed. Each one kept its previous copy.
pelmo-restore-missing = Version { $hash } is no longer in the store
pelmo-diff = What changed
pelmo-diff-between = From version { $from } to { $to }
pelmo-diff-compare = Compare
pelmo-diff-from = From
pelmo-diff-to = To
pelmo-diff-pick = Select two versions to compare them
pelmo-diff-new = New pages
pelmo-diff-removed = Removed pages
pelmo-diff-changed = Changed pages
pelmo-diff-markup-only =
    { $n ->
        [one] { $n } page changed only in its HTML, not in the text a reader sees
       *[other] { $n } pages changed only in their HTML, not in the text a reader sees
    }
pelmo-diff-other-files =
    { $n ->
        [one] { $n } file that is not a page (styles, images, fonts) was added, removed or changed
       *[other] { $n } files that are not pages (styles, images, fonts) were added, removed or changed
    }
pelmo-diff-none = Both versions have the same content
pelmo-history-of =
    { $n ->
        [one] History of this page ({ $n } version)
       *[other] History of this page ({ $n } versions)
    }
pelmo-history-none = No saved versions of this page yet.
pelmo-history-restore = Go back to this version
pelmo-history-current = current
pelmo-history-start = the site as it was when the history began
pelmo-done-restored = Restored { $name } to an earlier version.
pelmo-done-created = Created { $name }.
pelmo-done-current = Translation marked up to date.
pelmo-done-reviewed = Marked as reviewed.
pelmo-conflict-yours = Your version (not saved)
pelmo-after-timeout = it took more than 5 minutes and was stopped
pelmo-restore-done = Restored in { $dir }: { $files } files, { $mb } MB, in { $s } s.
pelmo-restore-next = To start the panel on what was restored:
pelmo-restore-functions = Form submissions and orders are in { $dir }: merge them into keldo's functions directory with keldo stopped, or point keldo at that folder.


## Panel page editing: in-place editor, formatting, palette, contrast, typefaces, blocks

pelmo-edit = Edit
pelmo-edit-save = Save
pelmo-edit-saving = Saving…
pelmo-edit-saved = Saved
pelmo-edit-discard = Discard
pelmo-edit-hint = Click a text to edit it, or an image to change it.
# Counted: the editing layer puts the number in place of { $n }.
pelmo-edit-changes = { $n } unsaved changes
pelmo-edit-link = Link
pelmo-edit-image = Image
pelmo-edit-uploading = Uploading…
pelmo-edit-uploaded = Uploaded
pelmo-edit-failed = Could not save
pelmo-edit-images = Upload images
pelmo-edit-parent = Select the enclosing element
pelmo-edit-child = Back to the inner element
pelmo-edit-duplicate = Duplicate
pelmo-edit-up = Move up
pelmo-edit-down = Move down
pelmo-edit-remove = Delete
pelmo-fmt-bold = Bold
pelmo-fmt-italic = Italic
pelmo-fmt-link-prompt = Link address
pelmo-fmt-ul = Bulleted list
pelmo-fmt-ol = Numbered list
pelmo-fmt-h2 = Heading
pelmo-fmt-h3 = Subheading
pelmo-fmt-para = Paragraph
pelmo-fmt-quote = Quote
pelmo-fmt-colors = Site colors
pelmo-fmt-clear = Clear formatting
pelmo-fmt-not-block = That only applies to a paragraph, a heading, a quote or a list
pelmo-palette = Palette
pelmo-palette-apply = Apply colors
pelmo-palette-save-first = Save the page changes first
pelmo-palette-applied = Palette applied: { $n } changes in the site's stylesheets
pelmo-palette-bad = Colors must be #rrggbb
pelmo-contrast-ok = Every text is readable (WCAG AA)
pelmo-contrast-bad = { $n } text and background pairs are not readable (WCAG AA)
pelmo-contrast-unmeasured = { $n } texts over an image, not measured
pelmo-contrast-show = Show them
pelmo-edit-publish-now = Publish now
pelmo-palette-use = { $page } elements on this page use it · { $site } times in the site's stylesheets
pelmo-fonts = Typefaces
pelmo-fonts-titles = titles
pelmo-fonts-text = text
pelmo-fonts-other = other
pelmo-fonts-local = served from the folder
pelmo-fonts-from-google = requested from Google Fonts
pelmo-fonts-system = the visitor's system has it
pelmo-fonts-missing = the site names it and nothing serves it: the fallback is painted
pelmo-fonts-apply = Apply typefaces
pelmo-fonts-applied = Typeface changed: { $n } changes in the site's stylesheets
pelmo-fonts-bad = A family name only takes letters, digits, spaces and hyphens
pelmo-fonts-fetch = Bring the fonts into the folder
pelmo-fonts-google-left = { $n } requests to Google Fonts in the site
pelmo-fonts-google-none = No requests to Google Fonts: the fonts are served from the folder
pelmo-fonts-fetched = { $n } font files brought into the folder
pelmo-fonts-fetch-failed = The fonts could not be fetched
pelmo-fonts-not-found = Not on Google Fonts: { $n }
pelmo-edit-conflict = Someone else changed this page while you were editing: reload and redo the change
pelmo-edit-back = Back to the panel
pelmo-edit-this = Edit this page
pelmo-edit-bad-page = That page does not exist in the site
pelmo-edit-bad-path = A change does not land on any element of the page
pelmo-ed-blocks = Blocks
pelmo-ed-edit-blocks = Edit the blocks on the page
pelmo-ed-add = Add block
pelmo-ed-add-item = Add item
pelmo-ed-defects = This has to be fixed before saving
pelmo-ed-empty = This page has no blocks yet: pick one below and add it.
pelmo-ed-contrast = Contrast (WCAG AA)
pelmo-ed-base = Checked: your own color; unchecked: the base's
pelmo-ed-reads = readable
pelmo-ed-not-reads = not readable: blocks publishing
pelmo-ed-theme = Theme
pelmo-ed-no-base = The entry has no version in the base language.


## Panel translation

pelmo-translate = Translate with { $model }
pelmo-retranslate = Translate again with { $model }
pelmo-translate-human = A person wrote this translation: it isn't replaced with the model's.
pelmo-translate-empty = There's nothing to translate: the base language has no body and no text fields.
pelmo-translate-failed = The translation failed: { $error }
pelmo-assisted-notice = { $model } translated this and nobody has reviewed it yet: it isn't published until an editor marks it reviewed (meanwhile the site shows the base language).
pelmo-translate-no-json = the model did not return a JSON object
pelmo-translate-bad-json = the model's JSON cannot be read ({ $error })
pelmo-translate-missing = the model did not return “{ $field }”


## Panel users and roles

pelmo-users = Users
pelmo-user = User
pelmo-users-role = Role
pelmo-users-password = New password
pelmo-users-sessions = Sessions
pelmo-users-you = you
pelmo-users-change = Change
pelmo-users-open =
    { $n ->
        [one] { $n } open in this panel
       *[other] { $n } open in this panel
    }
pelmo-users-revoke = Close their sessions
pelmo-users-sure = Yes, delete
pelmo-users-delete = Delete
pelmo-users-add = Add user
pelmo-users-note = Passwords have at least 10 characters. Changing the password or closing the sessions signs that person out of every panel that uses this users file, on their next request; a role change applies from the next request.
pelmo-users-bad-name = Names use lowercase letters, digits, dot, dash or underscore, up to 40.
pelmo-users-exists = There's already a user with that name.
pelmo-done-user-added = Added { $name }.
pelmo-done-user-role = Changed the role of { $name }.
pelmo-done-user-password = New password for { $name }; their sessions are closed.
pelmo-done-user-revoked = Closed the sessions of { $name }.
pelmo-done-user-deleted = Deleted { $name }.
pelmo-done-agent-added = Added the agent { $name }.
pelmo-done-agent-revoked = Revoked the agent { $name }.
pelmo-users-last-admin = This is the last admin: deleting it or changing its role would leave nobody able to administer the panel.
# Composed: pelmo-role- followed by the role's file name.
pelmo-role-author = author
pelmo-role-editor = editor
pelmo-role-admin = admin
pelmo-users-short-password = The password needs at least { $n } characters.


## Panel proposals, agents and requests

pelmo-proposals = Proposals
pelmo-proposals-title = Open proposals ({ $n })
pelmo-proposals-how = A proposal is a set of changes signed by a person or an agent, kept apart from the working site. An editor looks at it, previews it and approves it, or closes it without applying it.
pelmo-proposals-none = No open proposals.
pelmo-proposals-by = by { $who }
pelmo-proposals-preview = See how it looks
# Gist of a proposal's changes; the parts are joined with " · ".
pelmo-gist-new = { $n } new file(s)
pelmo-gist-changed = { $n } changed
pelmo-gist-gone = { $n } deleted
pelmo-gist-code = { $n } code definition(s), semver { $bump }
pelmo-gist-none = No file changes.
pelmo-proposal-viewing = You're viewing the proposal
pelmo-proposal-back = back to the working site
# Change kinds of a changed file.
pelmo-change-agregado = added
pelmo-change-modificado = changed
pelmo-change-borrado = deleted
pelmo-agents = Agents
pelmo-agents-how = An agent is a key to which a person of the panel delegates work: it takes requests from the queue and leaves them as proposals, which an editor approves. The delegation is signed with the granting person's key, and revoking it cuts the agent off at once.
pelmo-agent-valid = delegated by { $who }, until { $until }
pelmo-agent-revoked = revoked
pelmo-agent-expired = expired
pelmo-agent-revoke = Revoke
pelmo-agent-name = Agent name
pelmo-agent-key = Its public key (hex, 64)
pelmo-agent-days = Days it lasts (up to 30)
pelmo-agent-add = Delegate
pelmo-agent-bad = Names use lowercase letters, digits, dot, dash or underscore, and the key is 64 hex characters.
pelmo-agent-no-key = This is signed with your key, and the panel has none open for your session: it needs the history (--history) and signing in again.
pelmo-agent-cut = Agent “{ $name }” is revoked or expired: what it signs isn't approved.
pelmo-requests = Requests
pelmo-requests-how = The site's work queue: what an editor asks for, signed by her. An agent takes it by opening a proposal whose title starts with the request's code in brackets.
pelmo-requests-none = No open requests.
pelmo-request-what = What needs doing
pelmo-request-add = Ask
pelmo-signer-person = signed by { $who }
pelmo-signer-agent = signed by agent { $who }, delegated by { $by }
pelmo-proposal-unknown-key = Signed by a key the panel doesn't know: it isn't approved.
pelmo-admin-only-scripts = Only an admin can change these files: they decide which scripts the site runs: { $paths }
pelmo-proposal-approve = Approve
pelmo-proposal-close = Close without applying
pelmo-proposal-not-files = This proposal can't be applied: these paths aren't plain files in it (links or unresolved conflicts): { $paths }
pelmo-proposal-conflict = This proposal can't be applied: these files were changed here after it was made, and its changes don't merge with those: { $paths }. Nothing was applied.


## Shop pages and order mails (markers such as %order% are filled in later by the shop)

pelmo-shop-from = from { $price }
pelmo-shop-variant = Variant
pelmo-shop-quantity = Quantity
pelmo-shop-add = Add to cart
pelmo-shop-sold-out = Sold out
pelmo-shop-added = Added to the cart
pelmo-shop-see-cart = See the cart
pelmo-shop-cart = Cart
pelmo-shop-empty = The cart is empty.
pelmo-shop-product = Product
pelmo-shop-price = Price
pelmo-shop-subtotal = Subtotal
pelmo-shop-total = Total
pelmo-shop-remove = Remove
pelmo-shop-name = Name
pelmo-shop-email = Email
pelmo-shop-phone = Phone or WhatsApp
pelmo-shop-note = Note (delivery address, size, anything else)
pelmo-shop-contact-hint = An email or a phone number, so we can tell you when the order is ready.
pelmo-shop-order = Place the order
pelmo-shop-sending = Sending the order…
pelmo-shop-done = Order %order% received. Thank you.
pelmo-shop-pay = How to pay
pelmo-shop-estimate = The shop confirms the final total when it receives the order.
pelmo-shop-err-name = Your name is missing.
pelmo-shop-err-contact = Leave an email or a phone number so we can reach you.
pelmo-shop-err-email = That email doesn't look like an email.
pelmo-shop-err-unavailable = “%product%” is sold out: remove it from the cart to continue.
pelmo-shop-err-product = “%product%” is no longer in the shop: remove it from the cart to continue.
pelmo-shop-err-limit = Too many orders in a row from here: try again in a while.
pelmo-shop-err-other = The order couldn't be sent. Try again in a moment.
pelmo-shop-gone = Something in your cart is no longer in the shop, so we removed it.
pelmo-shop-noscript = The cart needs JavaScript.
pelmo-shop-paypal = Pay with PayPal
pelmo-shop-or-instructions = Or, if you prefer, pay this way:
pelmo-shop-verifying = Confirming the payment…
pelmo-shop-paid = Payment received: order %order% is paid. Thank you.
pelmo-shop-not-paid = The payment for order %order% didn't go through. The order is saved: you can pay with the instructions or write to us.
pelmo-shop-cancelled = You cancelled the payment. Order %order% is saved: you can pay with the instructions or write to us.
pelmo-shop-mail-new-subject = New order %order%
pelmo-shop-mail-new-body =
    %name% (%contact%) placed an order:
    %lines%
    Total: %total%
    Note: %note%
pelmo-shop-mail-paid-subject = Order %order% is paid
pelmo-shop-mail-paid-body =
    Order %order% is paid.
    %name% (%contact%):
    %lines%
    Total: %total%
    Note: %note%
pelmo-shop-mail-open = See the order


## Form submission mails

pelmo-forms-mail-subject = New message from %site%
pelmo-forms-mail-body = A message came in from %page% on %site%:


## Panel orders

pelmo-orders = Orders
pelmo-orders-title = Orders ({ $n })
pelmo-orders-none = No orders yet.
pelmo-orders-unreadable = The orders can't be read: { $error }
pelmo-orders-all = All
pelmo-orders-buyer = Who
pelmo-orders-lines = What
pelmo-orders-state = State
pelmo-orders-change = Change
# Composed: pelmo-order- followed by the order state.
pelmo-order-new = New
pelmo-order-paid = Paid
pelmo-order-shipped = Shipped
pelmo-order-cancelled = Cancelled
pelmo-order-mark-shipped = Mark shipped
pelmo-order-tracking = Tracking number (optional)
pelmo-order-mail-sent = mail to { $to }
pelmo-order-mail-failed = the mail did not go out: { $error }
pelmo-order-shipped-mail-subject = Your order %order% is on its way
pelmo-order-shipped-mail-body =
    Hi %name%: your order %order% has shipped.
    %lines%
    %tracking%
    Thank you for your purchase.
pelmo-order-shipped-mail-tracking = Tracking number: %tracking%


## Panel visits

pelmo-visits = Visits
pelmo-visits-title =
    { $n ->
        [one] Visits in the last { $n } day
       *[other] Visits in the last { $n } days
    }
pelmo-visits-days =
    { $n ->
        [one] { $n } day
       *[other] { $n } days
    }
pelmo-visits-views =
    { $n ->
        [one] { $n } page view
       *[other] { $n } page views
    }
pelmo-visits-addresses =
    { $n ->
        [one] { $n } address
       *[other] { $n } distinct addresses
    }
pelmo-visits-how = They come from the server's access log: no cookies and no scripts on the site. A distinct address is not a person: two people behind the same router count as one, and one person with a phone and a laptop counts as two. Addresses are never shown.
pelmo-visits-none = Nobody viewed a page of the site in this period (not counting robots).
pelmo-visits-by-day = By day (UTC)
pelmo-visits-day = Day
pelmo-visits-views-col = Views
pelmo-visits-addresses-col = Addresses
pelmo-visits-pages = Most viewed pages
pelmo-visits-from = Where they come from
pelmo-visits-from-col = Referring site
pelmo-visits-direct = Direct, or not saying where from
pelmo-visits-discarded = Not counted: { $robots } requests from robots that say so; { $unreadable } log lines could not be read.
pelmo-visits-unreadable = The access log can't be read: { $error }


## Panel form submissions

pelmo-forms = Submissions
pelmo-forms-title = Form submissions: { $n }
pelmo-forms-none = No submission has arrived yet.
pelmo-forms-when = When (UTC)
pelmo-forms-page = Page
pelmo-forms-csv = Download as CSV
pelmo-forms-unreadable = The submissions store could not be read ({ $path }): { $error }


## Reader comments (panel and the page's comment script)

pelmo-comments = Comments
pelmo-comments-empty = Nobody has commented yet.
pelmo-comments-approve = Approve
pelmo-comments-hide = Hide
pelmo-comments-pending = Waiting
pelmo-comments-approved = Approved
pelmo-comments-hidden = Hidden
pelmo-comments-paragraph = paragraph { $n }
pelmo-comments-js-comment = Comment
pelmo-comments-js-login = Sign in with your account to comment
pelmo-comments-js-name = Your name, as it will be shown
pelmo-comments-js-placeholder = What you want to say about this paragraph
pelmo-comments-js-send = Send
pelmo-comments-js-sent = Thank you: your comment is waiting for approval
pelmo-comments-js-failed = The comment could not be sent
pelmo-comments-js-nokey = This browser cannot sign with Ed25519: try a newer one


## Reader accounts (the site's account page and its mails)

pelmo-acc-title = Your account
pelmo-acc-reset-title = A new password
pelmo-acc-login-title = Sign in
pelmo-acc-signup-title = Create an account
pelmo-acc-forgot-title = Forgot your password?
pelmo-acc-email = Email
pelmo-acc-password = Password
pelmo-acc-new-password = New password (10 characters or more)
pelmo-acc-login-button = Sign in
pelmo-acc-signup-button = Create the account
pelmo-acc-forgot-button = Send me the link
pelmo-acc-reset-button = Save the password
pelmo-acc-noscript = These pages need JavaScript to sign in and to create an account.
pelmo-acc-sending = Sending…
pelmo-acc-ok-signup = Done: we sent you an email with the link to confirm the account.
pelmo-acc-ok-forgot = If there is an account with that email, a link to change the password is on its way.
pelmo-acc-ok-reset = The password was changed. You can sign in with the new one.
pelmo-acc-verified = Your account is confirmed. You can sign in now.
pelmo-acc-invalid = That link is no longer valid. Ask for another one.
pelmo-acc-err-email = That email does not look valid.
pelmo-acc-err-short = The password needs at least 10 characters.
pelmo-acc-err-long = The password is too long.
pelmo-acc-err-credentials = The email or the password does not match.
pelmo-acc-err-unverified = The account is not confirmed yet: look for the email we sent you.
pelmo-acc-err-wait = Too many attempts. Wait a moment and try again.
pelmo-acc-err-token = The link expired or was already used. Ask for another one.
pelmo-acc-err-other = It did not work. Try again in a while.
pelmo-acc-mail-verify-subject = Confirm your account on %site%
pelmo-acc-mail-verify-body = To confirm your account on %site%, open this link: %link% — it is valid for one day. If you did not create an account, ignore this email.
pelmo-acc-mail-reset-subject = Change your password on %site%
pelmo-acc-mail-reset-body = To change your password on %site%, open this link: %link% — it is valid for one hour. If you did not ask for it, ignore this email.


## Newsletter (the site's subscription page and its mail)

pelmo-nl-title = The newsletter
pelmo-nl-lede = When we publish something new, it reaches you by email. Nothing else.
pelmo-nl-email = Your email
pelmo-nl-button = Subscribe
pelmo-nl-note = We send you an email to confirm. Every newsletter has a one-click unsubscribe link.
pelmo-nl-noscript = Subscribing needs JavaScript.
pelmo-nl-sending = Sending…
pelmo-nl-ok = Done: look in your inbox for the link to confirm.
pelmo-nl-confirmed = You are subscribed. Thank you.
pelmo-nl-unsubscribed = You are unsubscribed. No more newsletters will reach you.
pelmo-nl-invalid = That link is no longer valid.
pelmo-nl-err-email = That email does not look valid.
pelmo-nl-err-wait = Too many attempts from here. Try again in a while.
pelmo-nl-err-other = It did not work. Try again in a while.
pelmo-nl-mail-subject = Confirm your subscription to %site%
pelmo-nl-mail-body = To confirm your subscription to the %site% newsletter, open this link: %link% — If you did not ask for it, ignore this email.


## Panel newsletter

pelmo-nlp-title = Newsletter
pelmo-nlp-count =
    { $n ->
        [one] { $n } confirmed subscriber ({ $langs }).
       *[other] { $n } confirmed subscribers ({ $langs }).
    }
pelmo-nlp-today =
    { $n ->
        [one] { $n } email went out today, of { $cap } per day (the provider's cap).
       *[other] { $n } emails went out today, of { $cap } per day (the provider's cap).
    }
pelmo-nlp-no-mail = To send the newsletter, the panel needs the mail settings (--mail).
pelmo-nlp-entry = Entry
pelmo-nlp-sent = Sent
pelmo-nlp-send = Send to the { $n } left
pelmo-nlp-sent-of = to { $n } of { $total }
pelmo-nlp-done =
    { $n ->
        [one] { $n } email went out. { $left } left.
       *[other] { $n } emails went out. { $left } left.
    }
pelmo-nlp-cap-reached = The cap of { $cap } per day was reached: the rest goes out tomorrow, with the same button.
pelmo-nlp-offer = Send “{ $title }” to the subscribers?
# Eight lines: title, summary, the link, then the unsubscribe note after a dash.
pelmo-nlp-mail-body =
    { $title }

    { $summary }

    Read it: { $url }

    —
    You get this because you subscribed to the { $site } newsletter. To unsubscribe: { $unsubscribe }


## Site defects: severity words and reading the site folder

pelmo-def-error = error
pelmo-def-warning = warning
# A text that does not come from the catalog (a system or TOML error), shown as is.
pelmo-def-raw = { $text }
pelmo-def-unreadable = cannot be read: { $error }
pelmo-def-no-language = at least one language is needed
pelmo-def-not-a-folder = { $path } is not a folder
pelmo-def-not-md = a content file that is not .md
pelmo-def-type-undeclared = the type “{ $type }” is not declared in pelmo.toml
pelmo-def-bad-key = the key “{ $key }” has something that is not a-z, 0-9, - or _
pelmo-def-language-undeclared = the language “{ $lang }” is not declared
pelmo-def-no-front-matter = the +++ … +++ header is missing
pelmo-def-front-matter = header: { $error }
pelmo-def-bad-state = state “{ $state }”: draft, review, approved, published or archived
pelmo-def-wrong-kind = a value of the wrong kind
pelmo-def-state-in-base = the state goes in the base language file
pelmo-def-md-and-fabel = the entry is both a .md and a .fabel: keep only one of them
pelmo-def-no-base-file = translation of “{ $key }” with no base language file ({ $base })
pelmo-def-fabel-feature = a .fabel needs pelmo built with the fabel feature


## Site defects: validation of the site file and the entries

pelmo-def-route-no-slug = the route of type “{ $type }” has no {"{"}slug{"}"}: all its entries would land on the same URL
pelmo-def-dated-no-date = the type “{ $type }” is dated and declares no date field of kind date
pelmo-def-template-missing = the template “{ $template }” is not in templates/
pelmo-def-feed-type = the feed is of type “{ $type }”, which does not exist
pelmo-def-menu-link = the menu “{ $menu }” links @{ $target }, which does not exist
pelmo-def-missing-required-lang = published without “{ $lang }”, which is required: translate it or set it back to draft
pelmo-def-unreviewed = published without a reviewed “{ $lang }”: { $who } made the translation and nobody reviewed it; an editor marks it reviewed or the entry goes back to draft
pelmo-def-not-translatable = not translatable: it goes in the base language file
pelmo-def-required-empty = required and empty
pelmo-def-variants-shape = goes as [[variants]]
pelmo-def-not-a-date = not a date YYYY-MM-DD[THH:MM:SS…]
pelmo-def-media-missing = the media file “{ $media }” is not in media/
pelmo-def-not-one-of = not one of: { $options }
pelmo-def-not-of-kind = not of kind { $kind }
pelmo-def-undeclared-field = the type “{ $type }” does not declare this field (a typo?)
pelmo-def-access = access is either "members" (members only) or "public"
pelmo-def-ambiguous-link = @{ $key } is ambiguous: several types have entries with that key; write @type/{ $key }
pelmo-def-dead-link = link to @{ $key }, which does not exist
pelmo-def-media-named-missing = names media/{ $media }, which is not there
pelmo-def-url-taken = the URL { $url } already belongs to { $other }
pelmo-def-stale-translation = stale translation: the base language changed since it was translated
pelmo-def-no-description = no description: og:description comes out empty
pelmo-def-no-semantic-index = no meaning index: the embeddings daemon did not answer at { $socket } ({ $error }); search by words still works
pelmo-def-heavy-media = weighs { $mb } MB
pelmo-def-image-too-large = too large to decode for narrower copies (over 512 MiB as pixels); it is published as it is


## Site defects: theme (palette pairs, bases, choices) and mail settings

pelmo-def-pair-text-bg = text on the background
pelmo-def-pair-text-surface = text on the surface
pelmo-def-pair-links = links (accent) on the background
pelmo-def-pair-button = a button's text on the accent
pelmo-def-pair-accent2 = the second accent on the background
pelmo-def-no-base = there is no base “{ $base }” (available: { $options })
pelmo-def-not-a-role = “{ $role }” is not a palette role (available: { $options })
pelmo-def-not-a-color = { $role } = “{ $value }” is not a #rrggbb color
pelmo-def-x-not-one-of = “{ $value }” is not one of: { $options }
pelmo-def-unreadable-pair = { $pair } is not readable: { $fg } on { $bg } gives { $ratio }, and WCAG AA asks for { $min }
pelmo-def-orders-url = “{ $url }” is not a full URL (https://…)
pelmo-def-mail-svg = “{ $image }” is SVG, and Gmail and Outlook do not show it in an email: use PNG or JPG
pelmo-def-mail-not-image = “{ $image }” does not look like an image (png, jpg, gif or webp)
pelmo-def-mail-http = the image goes over https: many mail clients do not show http ones
pelmo-def-not-in-media = “{ $media }” is not in media/


## Site defects: shop prices, stock and variants

pelmo-def-price-kind = not a price: it takes a number or a text like "45.50"
pelmo-def-price-chars = “{ $text }” is not a price: only digits and one dot, no currency or sign
pelmo-def-price-decimals = “{ $text }” has more decimals than the currency ({ $decimals })
pelmo-def-price-big = “{ $text }” is too large
pelmo-def-stock = stock goes as a whole number, 0 or more
pelmo-def-variant-no-name = variant { $n }: name is missing
pelmo-def-variant-repeated = variant “{ $name }” repeated
pelmo-def-variant = variant “{ $name }”: { $what }
pelmo-def-variant-no-price = variant “{ $name }”: no price, and the product has none either
pelmo-def-unsellable = a product with no price and no variants cannot be sold
pelmo-def-currency = “{ $currency }” is not an ISO 4217 currency code (three capitals, like USD or PEN)
pelmo-def-decimals = { $n } decimals: they go from 0 to 4
pelmo-def-not-a-path = “{ $path }” is not a path: it starts with /
pelmo-def-type-missing = the type “{ $type }” does not exist
pelmo-def-type-no-price = the type “{ $type }” declares neither price nor variants
pelmo-def-payment = “{ $value }” is not a payment method pelmo knows: { $options }
pelmo-def-not-a-site-language = “{ $lang }” is not a language of the site
pelmo-def-products-later = products arrive with the shop (Q24)


## Site defects: content blocks

pelmo-def-block-unknown-field = { $where }: “{ $key }” is not a field of this block (it has: { $options })
pelmo-def-block-required = { $where }: “{ $field }” is required and empty
pelmo-def-block-items-count = { $where }: “{ $field }” takes between { $min } and { $max } items, it has { $n }
pelmo-def-block-item-not-table = { $where }: item { $i } of “{ $field }” is not a table {"{"} … {"}"}
pelmo-def-item-where = { $where }, { $field } { $i }
pelmo-def-not-bool = is not true or false
pelmo-def-not-items = is not a list of items
pelmo-def-not-text = is not a text
pelmo-def-block-field = { $where }: “{ $field }” { $what }
pelmo-def-blocks-not-list = not a list of blocks: it is written [[blocks]] with its kind
pelmo-def-block-not-table = block { $n }: not a [[blocks]] table
pelmo-def-block-no-kind = block { $n }: “kind” is missing
pelmo-def-block-later = block { $n }: “{ $kind }” does not exist yet: { $when }
pelmo-def-block-unknown = block { $n }: there are no “{ $kind }” blocks (available: { $options })
pelmo-def-block-where = block { $n } ({ $kind })
pelmo-def-block-variant = { $where }: the variant { $variant } does not exist (available: { $options })
pelmo-def-block-id = { $where }: the id “{ $id }” takes only letters, digits, - and _


## Site defects: templates and the projection

pelmo-def-tpl-line = line { $line }: { $what }
pelmo-def-tpl-unclosed = `{"{{"}` is never closed
pelmo-def-tpl-stray-close = `{"{{"}/{ $name }{"}}"}` with no open section
pelmo-def-tpl-crossed = “{ $closes }” is closed while the open section is “{ $open }” (line { $line })
pelmo-def-tpl-empty = empty `{"{{}}"}`
pelmo-def-tpl-open-section = the section “{ $name }” is never closed
pelmo-def-tpl-missing = does not exist
pelmo-def-tpl-cycle = partials nested more than 32 levels deep (a cycle?)
pelmo-def-tpl-raw-not-html = `{"{{{"}{ $name }{"}}}"}` does not escape, and “{ $name }” is not HTML: use `{"{{"}{ $name }{"}}"}`
pelmo-def-tpl-no-partial = the partial “{ $name }” does not exist
pelmo-def-tpl-no-asset = the asset “{ $path }” does not exist
pelmo-def-tpl-unknown-field = line { $line }: the template names entry.{ $field } and the type “{ $type }” has no such field
pelmo-def-tpl-too-deep = sections nested more than 100 levels deep
pelmo-def-no-list-template = the type “{ $type }” has a list and there is no template “{ $template }”
pelmo-def-output-unknown-type = the output “{ $path }” names the type “{ $type }”, which does not exist
pelmo-def-broken-ref = broken reference: { $ref }
pelmo-def-in-fabel = this entry lives in a .fabel: edit it in fabel
pelmo-def-unsafe-path = “{ $path }” could lead outside the site
pelmo-def-bad-language-code = “{ $code }” is not a language code
pelmo-def-duplicate-version = another file, { $other }, holds the same version; this one is used
pelmo-def-unwritable-field = the field “{ $field }” holds text that TOML cannot carry


## Command line: verb output

# Plural: $n is a number; the variant picks the singular or the plural noun.
pelmo-cli-errors =
    { $n ->
        [one] { $n } error
       *[other] { $n } errors
    }
pelmo-cli-unreadable = the folder cannot be read
pelmo-cli-bad-seed = { $path }: not a 32-byte hex seed (`keldo keygen` makes one)
pelmo-cli-seed-mode = { $path } can be read by others (mode { $mode }); keep it private with `chmod 600`
pelmo-cli-created = created { $dir } — try it with `pelmo preview { $dir }`
pelmo-cli-check-mirror = ok: { $pages } pages, { $broken } broken references
pelmo-cli-check-site = ok: { $entries } entries in { $types } types, { $langs } languages
pelmo-cli-built = { $files } files in { $dir }
pelmo-cli-stale = { $path } was not made by this build: it stays published until you delete it
pelmo-cli-stale-more = { $n } more files that this build did not make
pelmo-cli-unsafe-output = { $path }: this output path would leave the output folder; nothing written there
pelmo-cli-published = published { $tree } { $hash } ({ $files } files, { $blobs } new blobs)
pelmo-cli-unchanged = no changes: { $tree } is still at { $hash }
pelmo-cli-chrome-missing = --chrome { $path }: does not exist
pelmo-cli-no-chrome = --render needs Chrome and there is none in the PATH (or pass it with --chrome)


## Command line: absorbing a site

pelmo-cli-abs-content = { $entries } entries, { $pages } pages and { $fixed } fixed pages; { $media } files in media/ — in { $dir }
pelmo-cli-abs-categories = { $n } categories as tags under /category/<x>/
pelmo-cli-abs-shell = the live site's look (header, footer and styles) went into the templates
pelmo-cli-abs-products = { $n } products ({ $variants } variants) in { $currency }
pelmo-cli-abs-products-fixed = { $n } products stay as fixed pages (the shop could not read them)
pelmo-cli-abs-shop-payment = the shop has no way to pay yet: add instructions or payment to the shop section of pelmo.toml by hand
pelmo-cli-abs-index = entries index in { $path }
pelmo-cli-abs-drafts = { $n } unpublished items left out
pelmo-cli-abs-category-moved = the category “{ $wp }” is now “{ $q }”: its old address redirects
pelmo-cli-abs-to-original-entries = { $n } references in the entries still point to the original site
pelmo-cli-abs-forms-content = { $n } fixed pages have a form: they keep working with keldo's forms function
pelmo-cli-abs-check = check: { $entries } entries in { $types } types, no errors
pelmo-cli-abs-redirects-table = { $n } old addresses in _redirects (keldo serves them from the tree)
pelmo-cli-abs-no-target = { $n } without a page of their own go to the home page or the index: { $list }
pelmo-cli-abs-mirror = { $pages } pages and { $files } assets ({ $mb } MB) in { $dir }
pelmo-cli-abs-from-sitemaps = { $n } pages came from the sitemaps
pelmo-cli-abs-query-skipped = { $n } pages whose address has a query were not copied: a copy serves no queries
pelmo-cli-abs-sitemap-failed = sitemap not read: { $url }: { $error }
pelmo-cli-abs-rendered = Chrome changed { $n } of { $total } pages when rendering them
pelmo-cli-abs-not-rendered = { $url } was not rendered: { $error }
pelmo-cli-abs-cap = hit the file or byte limit: the copy is incomplete
pelmo-cli-abs-more-failed = … and { $n } more failed
pelmo-cli-abs-to-original = { $n } links to the same site still point to the original (not content, or not downloaded)
pelmo-cli-abs-lint = lint: { $pages } pages, { $broken } broken references
pelmo-cli-abs-forms = { $n } pages have a form: keldo's forms function receives them (route in the block below)
pelmo-cli-abs-keldo-block = Add this block to /etc/keldo/keldo.conf; it applies once the panel publishes the tree “{ $tree }”:
pelmo-cli-abs-redirected = { $n } addresses of the original redirect (they go as routes in the block):


## Command line: panel, users, import, preview, mail

pelmo-cli-unknown-translator = --translator: I do not know “{ $kind }”
pelmo-cli-mock-translator = --translator mock: the echo copies, it does not translate; it is not offered as a translation
pelmo-cli-panel-at = panel at { $addr }
pelmo-cli-users-in-source = --users { $users } lies inside --source { $source }: a publish of the folder would carry the users file and its keys; keep it outside
pelmo-cli-history-in-source = --history { $history } lies inside --source { $source }: every commit would snapshot the history itself; keep it outside
pelmo-cli-password-for = password for { $name }:
pelmo-cli-user-saved = { $name } ({ $role }) saved in { $path }
pelmo-cli-imported = imported { $entries } entries ({ $translations } translations, { $drafts } drafts) into { $dir }
pelmo-cli-unsaid = left out: { $what }
pelmo-cli-imp-field-dropped = { $slug }: the field “{ $field }” was not brought over
pelmo-cli-imp-not-list = { $file }: a JSON list of entries was expected
pelmo-cli-imp-no-slug = an entry without a slug
pelmo-cli-imp-no-body = { $slug }: its HTML body is missing
pelmo-cli-imp-no-body-en = { $slug }: the English body is missing
pelmo-cli-preview-at = preview at http://{ $addr }/ (Ctrl-C to quit)
pelmo-cli-rebuilt = rebuilt
pelmo-cli-already-site = { $dir } is already a site (it has pelmo.toml): not overwriting it
pelmo-cli-scaffold-exists = { $path } already exists: not overwriting it
pelmo-cli-mail-missing = { $key } is missing
pelmo-cli-mail-status = Resend answered { $code }: { $body }
pelmo-cli-mail-net = the network said { $error }
pelmo-cli-unavailable = `pelmo { $verb }` is not available in this build yet


## Command line: help headings and usage errors

pelmo-help-usage = Usage
pelmo-help-commands = Commands
pelmo-help-arguments = Arguments
pelmo-help-options = Options
pelmo-help-default = default: { $value }
pelmo-help-possible = possible values: { $values }
pelmo-line-error = error
pelmo-line-tip = tip
pelmo-line-more = For more information, try '--help'.
pelmo-line-unknown-arg = unexpected argument '{ $arg }'
pelmo-line-unknown-command = there is no command '{ $cmd }'
pelmo-line-missing = these required arguments were not given:
pelmo-line-missing-command = '{ $cmd }' needs a command and none was given
pelmo-line-commands = commands: { $values }
pelmo-line-value-missing = '{ $arg }' needs a value and none was given
pelmo-line-value-invalid = the value '{ $value }' is not valid for '{ $arg }'
pelmo-line-number-empty = it is empty
pelmo-line-number-digit = it is not a whole number
pelmo-line-number-big = the number is too large
pelmo-line-conflict = the argument '{ $arg }' cannot be used together with { $other }
pelmo-line-repeated = the argument '{ $arg }' was given more than once
pelmo-line-no-equals = '{ $arg }' needs its value after an equals sign
pelmo-line-too-many = one value too many for '{ $arg }': '{ $value }'
pelmo-line-too-few = '{ $arg }' needs { $n } values and got { $got }
pelmo-line-wrong-number = '{ $arg }' needs { $n } values and got { $got }
pelmo-line-utf8 = an argument is not valid UTF-8 text
pelmo-line-tip-similar-command = a similar command exists: { $similar }
pelmo-line-tip-similar-arg = a similar argument exists: { $similar }
pelmo-line-tip-similar-value = a similar value exists: { $similar }
pelmo-line-tip-as-value = to pass '{ $arg }' as a value, write '{ $cmd }'
pelmo-line-tip-remove-dashes = the command '{ $cmd }' exists: to use it, remove the '--' before it
pelmo-line-tip-exists = '{ $arg }' exists


## Command line: help texts of verbs and arguments

# Composed: pelmo-help-flag- with help or version, pelmo-help-cmd- with the verb path,
# pelmo-help-arg- with the verb path and the argument name, words joined by "-".
pelmo-help-flag-help = Print help
pelmo-help-flag-version = Print version
pelmo-help-cmd = Content manager: a folder of text, projected to a signed site
pelmo-help-cmd-help = Print this help, or the help of a verb
pelmo-help-arg-help-subcommand = The verb whose help you want
pelmo-help-cmd-new = Creates a site folder, with templates and a sample entry.
pelmo-help-arg-new-dir = The folder of the new site
pelmo-help-cmd-check = Reads and validates the folder: errors and warnings, with file and field.
pelmo-help-arg-check-dir = The site folder
pelmo-help-cmd-build = Projects the site into a directory.
pelmo-help-arg-build-dir = The site folder
pelmo-help-arg-build-out = Where the projected site is written
pelmo-help-arg-build-drafts = Include drafts (preview)
pelmo-help-cmd-preview = Serves the preview locally and rebuilds it when something changes.
pelmo-help-arg-preview-dir = The site folder
pelmo-help-arg-preview-listen = The address the preview is served on
pelmo-help-cmd-publish = Publishes to keldo: to a local store or to the socket of a running server.
pelmo-help-arg-publish-dir = The site folder
pelmo-help-arg-publish-tree = The name of the tree in keldo
pelmo-help-arg-publish-key = The signing seed (keldo keygen makes one)
pelmo-help-arg-publish-store = A keldo store on this machine, instead of the socket
pelmo-help-arg-publish-control = The keldo control socket (by default /run/keldo/control.sock)
pelmo-help-arg-publish-note = A note kept with the published version
pelmo-help-cmd-absorb = Absorbs an already rendered site (WordPress, Joomla, Drupal, Wix, Squarespace or hand-made) as a mirror site: downloads its pages and what they need, keeps everything local and writes pelmo.toml. The folder must be empty. absorb-wordpress is the same verb.
pelmo-help-arg-absorb-url = The address of the site to absorb
pelmo-help-arg-absorb-dir = The folder it goes into (empty or new)
pelmo-help-arg-absorb-wait-ms = Milliseconds between requests
pelmo-help-arg-absorb-max-files = The most files to download
pelmo-help-arg-absorb-env-proxy = Use the proxy from the environment (https_proxy); otherwise it goes direct
pelmo-help-arg-absorb-site = The name of the new site, for the keldo block that gets printed
pelmo-help-arg-absorb-tree = The name of the tree the panel will publish
pelmo-help-arg-absorb-render = Render each page with headless Chrome before saving it: what its scripts build on load gets in
pelmo-help-arg-absorb-chrome = The Chrome for --render; otherwise the first one in the PATH
pelmo-help-arg-absorb-as-content = Read the posts and pages through the WordPress REST API and build a generated site; what the API does not give stays as a fixed page
pelmo-help-arg-absorb-external-assets = Also bring in what the site loads from other domains (the Wix or Squarespace CDN), under /ext/<domain>/
pelmo-help-cmd-panel = The web panel (it sits behind keldo).
pelmo-help-arg-panel-source = The site folder
pelmo-help-arg-panel-users = The panel users file
pelmo-help-arg-panel-tree = The name of the tree in keldo
pelmo-help-arg-panel-listen = unix:/run/pelmo/panel.sock or 127.0.0.1:8041
pelmo-help-arg-panel-store = A keldo store on this machine, instead of the socket
pelmo-help-arg-panel-control = The keldo control socket
pelmo-help-arg-panel-key = The signing seed. Without it, the panel proposes and does not publish
pelmo-help-arg-panel-insecure-cookies = Cookies without Secure (only for local testing without TLS)
pelmo-help-arg-panel-after-publish = A command (sh -c) run after publishing or a rollback, with PELMO_ACTION, PELMO_TREE, PELMO_HASH, PELMO_SOURCE and PELMO_USER
pelmo-help-arg-panel-forms = The .kv of the keldo forms function (<functions>/forms.kv): the site's form submissions, to read them from the panel
pelmo-help-arg-panel-orders = The .kv of the keldo checkout function (<functions>/checkout.kv): the shop's orders, to see them and move them between states
pelmo-help-arg-panel-accounts = The .kv of the keldo accounts function (<functions>/accounts.kv): the readers' accounts, so they can comment on articles
pelmo-help-arg-panel-orders-state = Where the panel keeps the state of the orders (by default orders-state.json next to --users)
pelmo-help-arg-panel-access-log = The keldo access log: the site's visits in the panel, with no cookies or scripts. It also reads the rotated pieces next to it
pelmo-help-arg-panel-translator = The model that translates from the panel: anthropic, gemini, deepseek, cohere, ollama:<model> or claude-cli, with an optional :<model>. The key comes from the environment. What it translates comes in as an assisted draft and is not published without review
pelmo-help-arg-panel-history = A dorsk repo with the history of the source: each save is a commit signed by whoever saved and publishing is a release. It is created if it does not exist
pelmo-help-arg-panel-mail = The secrets for mail to the buyer (RESEND_API_KEY, MAIL_FROM, KEY=value per line): with this, marking an order “shipped” tells them in the language they bought in
pelmo-help-cmd-user = Panel users.
pelmo-help-cmd-user-add = Creates or changes a user (asks for the password on standard input).
pelmo-help-arg-user-add-name = The user's name
pelmo-help-arg-user-add-role = Their role
pelmo-help-arg-user-add-users = The panel users file
pelmo-help-cmd-import = Brings in content from another generator.
pelmo-help-cmd-import-json-blog = The source of a construir.py (entradas.json + HTML bodies).
pelmo-help-arg-import-json-blog-from = The folder of the source blog
pelmo-help-arg-import-json-blog-into = The pelmo site folder (created if it does not exist)
pelmo-help-cmd-server = Installs or uninstalls pelmo as a service on this machine.
pelmo-help-cmd-server-install = Leaves keldo, the site and the panel running as services, with an ACME certificate for the domain.
pelmo-help-cmd-server-uninstall = Undoes the installation by its list.
pelmo-help-arg-server-install-domain = The site's domain; it has to point to this machine
pelmo-help-arg-server-install-email = The email for Let's Encrypt (expiry notices)
pelmo-help-arg-server-install-production = Real certificates; without this, the test ones from staging
pelmo-help-arg-server-install-acme-directory = Another ACME directory (a private CA, or Pebble in tests)
pelmo-help-arg-server-install-acme-ca-root = That directory's CA, in PEM
pelmo-help-arg-server-install-admin = The name of the panel's first user
pelmo-help-arg-server-install-mail-secrets = A file with RESEND_API_KEY= and MAIL_FROM=: the email for accounts, the newsletter and the panel
pelmo-help-arg-server-uninstall-purge = Also delete the site, the users, the certificates and the logs
pelmo-help-arg-panel-newsletter = The .kv of keldo's newsletter function: the newsletter subscribers
pelmo-help-arg-panel-newsletter-daily = Newsletter emails per day, at most (the provider's cap)
pelmo-help-cmd-backup = Backs up the site into a single verifiable file: the folder and, with the same flags as panel, the users and their keys, the signed trees, the submissions, the orders and the history.
pelmo-help-arg-backup-source = The site folder
pelmo-help-arg-backup-file = The backup file to write
pelmo-help-arg-backup-users = The panel users file
pelmo-help-arg-backup-store = The keldo store with the signed trees
pelmo-help-arg-backup-tree = This site's tree in that store
pelmo-help-arg-backup-forms = The .kv of the keldo forms function
pelmo-help-arg-backup-orders = The .kv of the keldo checkout function
pelmo-help-arg-backup-orders-state = The state of the panel's orders
pelmo-help-arg-backup-history = The dorsk repo with the history of the source
pelmo-help-arg-backup-key = The site's signing seed: without it the restored site does not publish
pelmo-help-cmd-restore = Verifies a backup and unpacks it into a new folder, with what to pass to panel.
pelmo-help-arg-restore-file = The backup file
pelmo-help-arg-restore-dir = The new folder to unpack into
pelmo-help-arg-restore-check = Only verify: writes nothing


## Backup and restore

pelmo-backup-done = Backup in { $path }: { $files } files, { $mb } MB, in { $s } s.
pelmo-backup-piece = { $role }: { $files } files, { $kb } KB
pelmo-backup-root = Backup root: { $root }
pelmo-backup-verified = The backup of { $host } is sound: { $files } files, { $mb } MB, every piece and the root match.
pelmo-backup-err-read = Could not read { $path }: { $error }
pelmo-backup-err-write = Could not write { $path }: { $error }
pelmo-backup-err-not-backup = That file is not a pelmo backup.
pelmo-backup-err-version = The backup is from a version this pelmo does not know ({ $v }).
pelmo-backup-err-truncated = The backup is cut short: its end is missing.
pelmo-backup-err-broken = The backup is damaged: { $role } { $path } does not have the content it claims.
pelmo-backup-err-root = The backup root does not match: this is not the file that was written.
pelmo-backup-err-unsafe-path = The backup carries a path that escapes its place: { $path }
pelmo-backup-err-dest-not-empty = { $path } is not empty: restore into a new folder.
pelmo-backup-err-tree-unpublished = The tree “{ $tree }” has nothing published in that store.
pelmo-backup-err-store = A store file is not what its name says: { $path }
pelmo-backup-err-kv = { $path } cannot be read as a function store: { $error }


## Installing and uninstalling the server

pelmo-srv-command-failed = { $cmd } failed: { $error }
pelmo-srv-no-keldo = keldo is not next to pelmo (in { $dir }): install from the folder that has both programs
pelmo-srv-exists = { $path } already exists: not overwriting it
pelmo-srv-not-root = this installs system services and users: run it as root (with sudo)
pelmo-srv-no-systemd = this machine does not boot with systemd, and the installer sets the services up as systemd units
pelmo-srv-already = pelmo is already installed here ({ $path }); to start over: pelmo server uninstall
pelmo-srv-half = The installation was left half done. What got done is listed: pelmo server uninstall --purge undoes it.
pelmo-srv-user-exists = the user { $user } already exists on this machine
pelmo-srv-users = ✓ system users: keldo and pelmo
pelmo-srv-programs = ✓ programs in { $dir }: { $list }
pelmo-srv-site = ✓ site in { $dir }, signed and published ({ $pages } files)
pelmo-srv-services = ✓ services running: keldo.service and pelmo-panel.service
pelmo-srv-done-site = The site:  { $url }
pelmo-srv-done-panel = The panel: { $url }  (user { $user })
pelmo-srv-done-password = Password: { $password }
pelmo-srv-done-once = The password is shown only this once: save it now. To change it: pelmo user add.
pelmo-srv-staging = The certificate is a test one (Let's Encrypt staging): browsers will flag it. Once everything works, change the acme_directory in { $path } or reinstall with --production.
pelmo-srv-dns = The certificate arrives once { $domain } points to this machine and ports 80 and 443 are open.
pelmo-srv-nothing = nothing to uninstall ({ $path } does not exist)
pelmo-srv-removed = ✓ uninstalled ({ $n } things undone)
pelmo-srv-kept = your data stays in { $list }; to delete it too: pelmo server uninstall --purge
pelmo-srv-secrets-missing = { $path } is missing { $key }=…
pelmo-srv-functions = ✓ keldo functions in { $dir }: { $list }
# The functions directory is a literal so that no translation changes it.
pelmo-srv-no-mail = Without --mail-secrets: accounts and the newsletter work, but send no email (confirmation, password, newsletter). Add it later in the .secrets files of { "/var/lib/keldo/functions" } and in /var/lib/pelmo/mail.secrets.
pelmo-srv-bad-domain = { $domain } is not a host name: use letters, digits, "-" and "." only (for example example.com)
pelmo-srv-skipped = { $kind } { $value }: not something the installer makes, left alone


## Absorbing a site: platform report and the absorber's refusals

pelmo-absorb-platform = platform: { $name }
pelmo-absorb-platform-other = other (hand-made or not recognized)
pelmo-absorb-needs-render = { $name } builds the page with JavaScript: without --render the copy may come out empty
pelmo-absorb-foreign-domains = the copy still loads assets from { $n } other domains: { $list } (--external-assets brings them in)
pelmo-absorb-foreign-fetched = { $n } assets from other domains, under /ext/<domain>/
pelmo-abs-no-stdout = Chrome gave no output
pelmo-abs-chrome-timeout = Chrome did not finish in { $s } s
pelmo-abs-chrome-exit = Chrome exited with { $status } and { $bytes } bytes
pelmo-abs-too-big = more than { $bytes } bytes
pelmo-abs-redirects-out = redirects outside: { $url }
pelmo-abs-internal-address = internal address refused: { $ip }
pelmo-abs-no-host = the URL has no host
pelmo-abs-not-empty = { $dir } is not empty
pelmo-abs-nothing = nothing could be downloaded from { $site }
pelmo-abs-nothing-because = nothing could be downloaded from { $site }: { $url }: { $why }
pelmo-abs-path-escapes = path that leaves the root
pelmo-abs-not-json = { $url }: not JSON ({ $error })
pelmo-abs-not-a-list = { $name }: not a list
pelmo-abs-no-rest-api = the site does not answer the WordPress REST API: { $error }


## Design mirror: refusals of page edits and new pages

pelmo-esp-no-parent = the element has no parent
pelmo-esp-not-among-siblings = the element is not among its siblings
pelmo-esp-lost = lost
pelmo-esp-no-sibling = there is no sibling on that side
pelmo-esp-unknown-op = unknown operation: { $op }
pelmo-esp-no-retag = <{ $from }> does not turn into <{ $to }>
pelmo-esp-not-element = the target is not an element
pelmo-esp-no-body = the page has no <body>
pelmo-esp-bad-path = the path { $path } does not land on any element
pelmo-esp-whole-body = the whole <body> is not touched
pelmo-esp-fragment-no-body = fragment without a body
pelmo-esp-attr-not-allowed = attribute not allowed: { $name }
pelmo-esp-no-origin = the source page does not exist
pelmo-esp-bad-address = invalid address
pelmo-esp-page-exists = there is already a page there
pelmo-esp-origin-outside = source outside the root
pelmo-esp-html-not-allowed = the content of <{ $tag }> is not edited as HTML


## Server texts: challenge page, log statistics, bench summary

keldo-challenge-title = One moment
keldo-challenge-body = Before opening, this site asks your browser for a short calculation. That is how it slows down programs that crawl it nonstop. It happens once and lasts a while.
keldo-challenge-working = Calculating…
keldo-challenge-done = Done, coming in…
keldo-challenge-noscript = This calculation needs JavaScript. If you are a program, respect robots.txt and slow down.
keldo-log-empty = The log has no requests.
keldo-log-span = { $n } requests between { $desde } and { $hasta } (UTC)
keldo-log-bytes = { $mb } MB served
keldo-log-robots = { $pct } % of the requests came from a program that declares itself a robot
keldo-log-latency = Duration: p50 { $p50 } ms · p99 { $p99 } ms
keldo-log-codes = By status
keldo-log-terminals = By response
keldo-log-hosts = Most requested sites
keldo-log-paths = Most requested paths
keldo-log-agents = Programs that ask the most
keldo-bench-result = { $n } requests in { $s } s = { $rps }/s · { $mb } MB/s · errors { $err } · p50 { $p50 } ms · p99 { $p99 } ms · p99.9 { $p999 } ms · max { $max } ms
