# Which private headers of a sibling folder each folder of src/ may include (cmake/carpetas.cmake).
# The server start binds the HTTP/3 endpoint of listeners marked http3, and marks each loop thread
# for the upstream runtime, so that exchanges run on the loop of the connection that starts them.
set(permitidas_http "quic;proxy")
set(permitidas_archivos "")
set(permitidas_registro "")
set(permitidas_topes "")
set(permitidas_ja4 http)
set(permitidas_tls http ja4)
set(permitidas_quic_hola "")
# The HTTP/3 endpoint drives the listener face, wake-ups and request bodies of http/.
set(permitidas_quic "http;quic_hola;tls")
# The proxy pulls request bodies and drives upgraded client streams; FastCGI shares the proxy's runtime.
set(permitidas_proxy "http")
set(permitidas_fastcgi "http;proxy")
# The outbound proxy connects, forwards and tunnels with the reverse proxy's pieces.
set(permitidas_salida "proxy")
