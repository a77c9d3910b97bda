# Peer wire interop: `corvexia-cli swarm` against libtorrent, transmission-cli
# and aria2c, against itself, and against raw peers that break the protocol.
#
# CORVEXIA_PEER_INTEROP (on by default) runs them against corvexia-cli swarm.
# CORVEXIA_PEER_INTEROP_CLIENT runs them against another program with the
# same command line instead (tests/interop/peer_reference_client.py, a
# libtorrent-backed one, checks the harness itself).
option(CORVEXIA_PEER_INTEROP "Run the peer wire interop tests against corvexia-cli swarm" ON)
set(CORVEXIA_PEER_INTEROP_CLIENT "" CACHE STRING
    "Program the peer interop tests drive instead of corvexia-cli (same swarm command line)")

if(CORVEXIA_PEER_INTEROP_CLIENT)
  set(_peer_client ${CORVEXIA_PEER_INTEROP_CLIENT})
elseif(CORVEXIA_PEER_INTEROP)
  set(_peer_client $<TARGET_FILE:corvexia-cli>)
endif()

if(DEFINED _peer_client)
  foreach(case from_libtorrent from_transmission to_libtorrent deep_pipeline to_transmission to_aria2 pair halves
               exit_status)
    add_test(NAME interop_peer_${case}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer_interop.py ${_peer_client} ${case})
    set_tests_properties(interop_peer_${case} PROPERTIES LABELS interop TIMEOUT 110 SKIP_RETURN_CODE 77)
  endforeach()
  add_test(NAME interop_peer_bad_peer
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer_bad_peer.py ${_peer_client})
  set_tests_properties(interop_peer_bad_peer PROPERTIES LABELS interop TIMEOUT 110 SKIP_RETURN_CODE 77)
  # transmission-cli's settings folder and the 10.99.0.x addresses are the
  # same for every run in the namespace; keep the transmission case alone.
  set_tests_properties(interop_peer_from_transmission interop_peer_to_transmission
                       PROPERTIES RESOURCE_LOCK interop_peer_lo_addresses)
  unset(_peer_client)
endif()

# The extension protocol against libtorrent: the metadata exchange (a
# libtorrent session holding only a magnet link fetches the info dictionary
# from corvexia-cli) and peer exchange in both directions. Each address is
# its own 127.0.0.x.
if(CORVEXIA_PEER_INTEROP)
  foreach(case metadata_to_libtorrent pex_from_libtorrent pex_to_libtorrent)
    add_test(NAME interop_peer_ext_${case}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer_extensions_interop.py
                     $<TARGET_FILE:corvexia-cli> ${case})
    set_tests_properties(interop_peer_ext_${case} PROPERTIES LABELS interop TIMEOUT 150 SKIP_RETURN_CODE 77)
  endforeach()
endif()

# aria2c with encryption required, dialling and dialled: the client names
# each refusal in its log.
if(CORVEXIA_PEER_INTEROP)
  foreach(case incoming outgoing)
    add_test(NAME interop_encryption_refusal_${case}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/encryption_refusal_interop.py
                     $<TARGET_FILE:corvexia-cli> ${case})
    set_tests_properties(interop_encryption_refusal_${case} PROPERTIES LABELS interop TIMEOUT 150 SKIP_RETURN_CODE 77)
  endforeach()
endif()
