# The alert is drawn by the interface library, which exists only when the
# application is built.
if(TARGET q7ui)
  target_link_libraries(q7bench_LongAlert PRIVATE q7ui)
else()
  set_target_properties(q7bench_LongAlert PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
