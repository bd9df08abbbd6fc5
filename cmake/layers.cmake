# The folders of src/ and which folders each may use, from the bottom up.
#
# A folder may include the headers of the folders it lists here and of
# everything those list in turn, and nothing else: each folder is its own
# static library, and its include path holds only those folders, so an
# include that points upward or sideways does not compile. The build also
# checks every #include against this table (cmake/check_layering.cmake).
#
# The entry point (app/main.cpp) sits above every folder and may include
# any of them; it belongs to the executable, not to the app library.

set(kestrel_layers platform base detect analyze traces identity scan client panel app gui)

set(kestrel_uses_platform "")
set(kestrel_uses_base platform)
set(kestrel_uses_detect base)
set(kestrel_uses_analyze detect)
set(kestrel_uses_traces analyze)
set(kestrel_uses_identity base)
set(kestrel_uses_scan analyze traces detect)
set(kestrel_uses_client identity base)
set(kestrel_uses_panel base)
set(kestrel_uses_app scan client identity panel)
set(kestrel_uses_gui app)

# The folders `layer` may include, itself among them, in `out`. Fails on a
# cycle in the table.
function(kestrel_layer_reach layer out)
  set(reach ${layer})
  set(pending ${kestrel_uses_${layer}})
  set(path ${layer})
  while(pending)
    list(POP_FRONT pending next)
    if(next STREQUAL layer)
      message(FATAL_ERROR "The folder graph has a cycle through ${layer}")
    endif()
    if(NOT next IN_LIST kestrel_layers)
      message(FATAL_ERROR "${layer} uses ${next}, which is not a folder of src/")
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND pending ${kestrel_uses_${next}})
    endif()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Every folder's reach, which also proves the table has no cycle.
function(kestrel_check_layer_graph)
  foreach(layer IN LISTS kestrel_layers)
    kestrel_layer_reach(${layer} reach)
  endforeach()
endfunction()
