# The peer wire stream into a live connection with torrents behind it.
corvexia_fuzz_target(fuzz_peer_stream corvexia_engine)
# The extension protocol's messages: metadata exchange and peer exchange.
corvexia_fuzz_target(fuzz_ut_metadata corvexia_engine)
corvexia_fuzz_target(fuzz_ut_pex corvexia_engine)
