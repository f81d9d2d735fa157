# pelmar_embed_assets(LIBRARY DIST NAMESPACE [HEADER]): a static library holding the table that the
# embed-assets generator makes from DIST. The generator runs on every build but rewrites its output
# only when something in DIST (or the generator itself) changed, so an unchanged table is not
# recompiled.
function(pelmar_embed_assets library dist name_space)
  set(_source ${CMAKE_BINARY_DIR}/generated/assets/${library}.cpp)
  set(_command embed-assets --dist ${dist} --output ${_source} --namespace ${name_space})
  set(_byproducts ${_source})
  if(ARGC GREATER 3)
    list(APPEND _command --header ${ARGV3})
    list(APPEND _byproducts ${ARGV3})
  endif()
  add_custom_target(${library}_source
    COMMAND ${_command}
    BYPRODUCTS ${_byproducts}
    COMMENT "Embedding ${dist}"
    VERBATIM)
  add_library(${library} STATIC ${_source})
  add_dependencies(${library} ${library}_source)
  target_link_libraries(${library} PUBLIC pelmar_base)
endfunction()
