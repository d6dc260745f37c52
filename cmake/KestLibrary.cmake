# kest_source_root(<target> <source folder> [<include folder> <include prefix>])
# Maps __FILE__ of the target's sources to their path relative to the source
# folder, and of its public headers to <include prefix> + their path under the
# include folder. GCC uses the last matching map, so the more specific include
# folder comes last. The header map is public: code of the library's headers
# that is compiled into its users logs the same path.
function(kest_source_root target src_dir)
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${src_dir}/=")
  if(ARGC GREATER 3)
    target_compile_options(${target} PUBLIC "-fmacro-prefix-map=${ARGV2}/=${ARGV3}")
  endif()
endfunction()

# kest_link_if_exists(<target> <visibility> <lib>...): link the platform
# stand-ins of a library's side that have been built so far.
function(kest_link_if_exists target visibility)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      target_link_libraries(${target} ${visibility} ${lib})
    endif()
  endforeach()
endfunction()
