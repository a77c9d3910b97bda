# HTTP replies and tracker replies, both straight from the network.
corvexia_fuzz_target(fuzz_http_response corvexia_engine)
corvexia_fuzz_target(fuzz_http_tracker_reply corvexia_engine)
# The built-in tracker's request line and announce query, from anyone who
# reaches the listening port.
corvexia_fuzz_target(fuzz_tracker_request corvexia_engine)
# A proxy's replies (SOCKS4, SOCKS5, HTTP CONNECT) before the HTTP reply.
corvexia_fuzz_target(fuzz_proxy_reply corvexia_engine)
# UDP tracker replies: a datagram from anyone, checked only by its
# transaction id and source address before it is read.
corvexia_fuzz_target(fuzz_udp_tracker_reply corvexia_engine)
