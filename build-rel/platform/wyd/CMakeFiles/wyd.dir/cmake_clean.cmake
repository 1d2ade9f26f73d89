file(REMOVE_RECURSE
  "CMakeFiles/wyd.dir/dir_dn.cpp.o"
  "CMakeFiles/wyd.dir/dir_dn.cpp.o.d"
  "CMakeFiles/wyd.dir/dir_filter.cpp.o"
  "CMakeFiles/wyd.dir/dir_filter.cpp.o.d"
  "CMakeFiles/wyd.dir/dir_password.cpp.o"
  "CMakeFiles/wyd.dir/dir_password.cpp.o.d"
  "CMakeFiles/wyd.dir/dir_record.cpp.o"
  "CMakeFiles/wyd.dir/dir_record.cpp.o.d"
  "CMakeFiles/wyd.dir/dir_url.cpp.o"
  "CMakeFiles/wyd.dir/dir_url.cpp.o.d"
  "CMakeFiles/wyd.dir/format_args.cpp.o"
  "CMakeFiles/wyd.dir/format_args.cpp.o.d"
  "CMakeFiles/wyd.dir/ldif_content.cpp.o"
  "CMakeFiles/wyd.dir/ldif_content.cpp.o.d"
  "CMakeFiles/wyd.dir/ldif_store.cpp.o"
  "CMakeFiles/wyd.dir/ldif_store.cpp.o.d"
  "CMakeFiles/wyd.dir/ldif_text.cpp.o"
  "CMakeFiles/wyd.dir/ldif_text.cpp.o.d"
  "CMakeFiles/wyd.dir/wyd_dir.cpp.o"
  "CMakeFiles/wyd.dir/wyd_dir.cpp.o.d"
  "CMakeFiles/wyd.dir/wyd_dir_record.cpp.o"
  "CMakeFiles/wyd.dir/wyd_dir_record.cpp.o.d"
  "CMakeFiles/wyd.dir/wyd_entries.cpp.o"
  "CMakeFiles/wyd.dir/wyd_entries.cpp.o.d"
  "libwyd.a"
  "libwyd.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wyd.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
