# Feeds: the body's XML, item dates and release titles all come from outside.
corvexia_fuzz_target(fuzz_rss_xml corvexia_engine)
corvexia_fuzz_target(fuzz_rss_date corvexia_engine)
corvexia_fuzz_target(fuzz_release_name corvexia_engine)
