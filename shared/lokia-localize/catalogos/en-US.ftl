### Provisional en-US catalog: the complete catalog replaces it.

pelmo-login-wait = Too many attempts: wait { $s } s
pelmo-state-draft = Draft
pelmo-state-review = In review
pelmo-state-approved = Approved
pelmo-state-published = Published
pelmo-state-archived = Archived
pelmo-lang-self = English
pelmo-role-author = Author
pelmo-role-editor = Editor
pelmo-role-admin = Administrator
pelmo-order-new = New
pelmo-order-paid = Paid
pelmo-order-shipped = Shipped
pelmo-order-cancelled = Cancelled
pelmo-def-route-no-slug = the route of type “{ $type }” has no {"{"}slug{"}"}: all its entries would land on the same URL
pelmo-def-tpl-empty = empty `{"{{}}"}`
pelmo-cli-errors =
    { $n ->
        [one] { $n } error
       *[other] { $n } errors
    }
pelmo-cli-published = published { $tree } { $hash } ({ $files } files, { $blobs } new blobs)
pelmo-cli-rebuilt = rebuilt
pelmo-help-flag-help = Shows the help
pelmo-help-flag-version = Shows the version
pelmo-shop-done = Order %order% received. Thank you.
pelmo-shop-mail-new-body =
    %name% (%contact%) placed an order:
    %lines%
    Total: %total%
    Note: %note%
keldo-challenge-title = One moment
