# KRPC: a datagram into a DHT node.
corvexia_fuzz_target(fuzz_krpc corvexia_engine)
# dht.dat as start-up loads it.
corvexia_fuzz_target(fuzz_dht_state corvexia_engine)
