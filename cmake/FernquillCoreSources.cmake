# The core library's sources, picked up per folder so that adding a file to a layer needs no
# edit anywhere. Shared by the main build and the fuzzing build (fuzz/).
set(FERNQUILL_CORE_DIRS util volume ntfs fat recovery)

function(fernquill_core_sources out_var root)
  set(_all)
  foreach(dir IN LISTS FERNQUILL_CORE_DIRS)
    file(GLOB _srcs CONFIGURE_DEPENDS ${root}/src/${dir}/*.cpp)
    list(APPEND _all ${_srcs})
  endforeach()
  set(${out_var} ${_all} PARENT_SCOPE)
endfunction()
