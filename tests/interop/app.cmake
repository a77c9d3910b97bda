# The headless client against real programs: a SIGKILL in the middle of a
# download and the restart from the settings folder, and the download queue.
add_test(NAME interop_headless_kill_resume
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/headless_interop.py $<TARGET_FILE:corvexia>)
# The first periodic save comes 30 s in and the download limit stretches the
# rest; ASan builds add their own slowness on top.
set_tests_properties(interop_headless_kill_resume PROPERTIES LABELS interop TIMEOUT 420 SKIP_RETURN_CODE 77)
# transmission-cli runs here too: one at a time, like the peer transmission case.
set_tests_properties(interop_headless_kill_resume PROPERTIES RESOURCE_LOCK interop_peer_lo_addresses)

add_test(NAME headless_queue
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/headless_queue.py $<TARGET_FILE:corvexia>)
set_tests_properties(headless_queue PROPERTIES LABELS interop TIMEOUT 240 SKIP_RETURN_CODE 77)

# The incomplete suffix while downloading and the move of finished data.
add_test(NAME interop_headless_data
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/headless_data_interop.py $<TARGET_FILE:corvexia>)
set_tests_properties(interop_headless_data PROPERTIES LABELS interop TIMEOUT 200 SKIP_RETURN_CODE 77)

# The desktop window end to end under Xvfb: the add dialog answered with
# Enter, the torrent downloaded from a libtorrent seed and shown complete.
add_test(NAME interop_window_download
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window_download_interop.py
                 $<TARGET_FILE:corvexia> $<TARGET_FILE:corvexia-cli>)
set_tests_properties(interop_window_download PROPERTIES LABELS interop TIMEOUT 120 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK x_display)
# The same window given a magnet link: metadata, then data, from the seed.
add_test(NAME interop_window_magnet
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/window_download_interop.py --magnet
                 $<TARGET_FILE:corvexia> $<TARGET_FILE:corvexia-cli>)
set_tests_properties(interop_window_magnet PROPERTIES LABELS interop TIMEOUT 120 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK x_display)
# The RSS downloader: nginx serves a feed and .torrent files, libtorrent
# seeds, corvexia-cli remote manages feeds and filters.
add_test(NAME interop_rss
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/rss_interop.py $<TARGET_FILE:corvexia>
                 $<TARGET_FILE:corvexia-cli>)
set_tests_properties(interop_rss PROPERTIES LABELS interop TIMEOUT 240 SKIP_RETURN_CODE 77)

# SIGTERM as the packaged systemd units send it: resume data saved and the
# client gone within their TimeoutStopSec, even with a tracker that hangs.
add_test(NAME headless_service_stop
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/headless_stop.py $<TARGET_FILE:corvexia>
                 ${PROJECT_SOURCE_DIR}/packaging/systemd/corvexia.service
                 ${PROJECT_SOURCE_DIR}/packaging/systemd/corvexia@.service)
set_tests_properties(headless_service_stop PROPERTIES LABELS interop TIMEOUT 120 SKIP_RETURN_CODE 77)
