# Magnet links end to end: `corvexia --headless` given only a link fetches the
# metadata and the data from libtorrent, transmission-cli and aria2c seeds,
# and refuses a link with a malformed info-hash. (libtorrent fetching the
# metadata from us is interop_peer_ext_metadata_to_libtorrent.)
foreach(case from_libtorrent from_transmission from_aria2 bad_metadata bad_hash)
  add_test(NAME interop_magnet_${case}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/magnet_interop.py $<TARGET_FILE:corvexia> ${case})
  set_tests_properties(interop_magnet_${case} PROPERTIES LABELS interop TIMEOUT 200 SKIP_RETURN_CODE 77)
endforeach()
# Extra loopback addresses (127.0.0.2, .3) are shared with the peer tests.
set_tests_properties(interop_magnet_from_transmission interop_magnet_from_aria2 interop_magnet_bad_metadata
                     PROPERTIES RESOURCE_LOCK interop_peer_lo_addresses)
