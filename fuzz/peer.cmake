# The peer wire stream into a live connection with torrents behind it.
corvexia_fuzz_target(fuzz_peer_stream corvexia_engine)
