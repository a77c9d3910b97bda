# KRPC: a datagram into a DHT node.
corvexia_fuzz_target(fuzz_krpc corvexia_engine)
