# The file table's rows are Qt's: this benchmark needs the interface library,
# which exists only when the application is built.
if(TARGET q7ui)
  target_link_libraries(q7bench_FileTableModel PRIVATE q7ui)
else()
  set_target_properties(q7bench_FileTableModel PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
