# The core's layers, bottom up, each a static library that links only the layers below it.
# Each layer sees the headers of exactly the layers it links: its include path is a folder
# holding one link to its own source folder, and linking a lower layer adds that layer's
# folder. So an include that runs up a layer does not compile. Shared by the main build and
# the fuzzing build (fuzz/).
# Which side of every platform/ folder is built.
if(WIN32)
  set(FERNQUILL_PLATFORM win32)
else()
  set(FERNQUILL_PLATFORM posix)
endif()
set(FERNQUILL_LAYERS util volume fat ntfs exfat engine carve deep disks recovery navigator)
set(FERNQUILL_LAYER_DEPS_util "")
set(FERNQUILL_LAYER_DEPS_volume util)
set(FERNQUILL_LAYER_DEPS_fat volume util)
set(FERNQUILL_LAYER_DEPS_ntfs volume util)
set(FERNQUILL_LAYER_DEPS_exfat volume util)
set(FERNQUILL_LAYER_DEPS_engine fat ntfs exfat volume util)
set(FERNQUILL_LAYER_DEPS_carve engine volume util)
set(FERNQUILL_LAYER_DEPS_deep carve engine fat ntfs exfat volume util)
set(FERNQUILL_LAYER_DEPS_disks engine volume util)
set(FERNQUILL_LAYER_DEPS_recovery engine)
set(FERNQUILL_LAYER_DEPS_navigator recovery deep engine disks)

# fernquill_add_layers(PREFIX ROOT [PRIVATE_OPTIONS opts...] [PUBLIC_OPTIONS opts...]
#                      [PRIVATE_LIBS libs...])
# Makes PREFIX_util ... PREFIX_navigator, and PREFIX_core, an interface library for the whole
# core (what the tests and benchmarks link).
function(fernquill_add_layers prefix root)
  cmake_parse_arguments(ARG "" "" "PRIVATE_OPTIONS;PUBLIC_OPTIONS;PRIVATE_LIBS" ${ARGN})
  foreach(layer IN LISTS FERNQUILL_LAYERS)
    set(tgt ${prefix}_${layer})
    file(GLOB srcs CONFIGURE_DEPENDS ${root}/src/${layer}/*.cpp)
    # A layer's platform/ folder: files without a prefix everywhere, posix_*.cpp or win32_*.cpp
    # for the system being built for. Nothing else in the tree knows which one that is.
    file(GLOB psrcs CONFIGURE_DEPENDS ${root}/src/${layer}/platform/*.cpp)
    list(FILTER psrcs EXCLUDE REGEX "/platform/(posix|win32)_[^/]*$")
    file(GLOB ossrcs CONFIGURE_DEPENDS ${root}/src/${layer}/platform/${FERNQUILL_PLATFORM}_*.cpp)
    list(APPEND srcs ${psrcs} ${ossrcs})
    set(view ${CMAKE_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${view})
    if(NOT EXISTS ${view}/${layer})
      file(CREATE_LINK ${root}/src/${layer} ${view}/${layer} SYMBOLIC)
    endif()
    add_library(${tgt} STATIC ${srcs})
    target_include_directories(${tgt} PUBLIC ${view})
    foreach(dep IN LISTS FERNQUILL_LAYER_DEPS_${layer})
      target_link_libraries(${tgt} PUBLIC ${prefix}_${dep})
    endforeach()
    if(ARG_PRIVATE_OPTIONS)
      target_compile_options(${tgt} PRIVATE ${ARG_PRIVATE_OPTIONS})
    endif()
    if(ARG_PUBLIC_OPTIONS)
      target_compile_options(${tgt} PUBLIC ${ARG_PUBLIC_OPTIONS})
      target_link_options(${tgt} PUBLIC ${ARG_PUBLIC_OPTIONS})
    endif()
    if(ARG_PRIVATE_LIBS)
      target_link_libraries(${tgt} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
  endforeach()
  if(FERNQUILL_PLATFORM STREQUAL "posix")
    # Partition tables and labels (libblkid); forensic and virtual-disk images
    # (volume/platform/posix_image_formats.cpp): the libyal readers.
    if(NOT TARGET PkgConfig::BLKID)
      pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
    endif()
    foreach(lib ewf vhdi vmdk qcow)
      string(TOUPPER ${lib} _up)
      if(NOT TARGET PkgConfig::${_up})
        pkg_check_modules(${_up} REQUIRED IMPORTED_TARGET lib${lib})
      endif()
    endforeach()
    target_link_libraries(${prefix}_volume PRIVATE PkgConfig::BLKID PkgConfig::EWF PkgConfig::VHDI
                          PkgConfig::VMDK PkgConfig::QCOW)
  endif()
  target_link_libraries(${prefix}_ntfs PUBLIC Threads::Threads)
  add_library(${prefix}_core INTERFACE)
  target_link_libraries(${prefix}_core INTERFACE ${prefix}_navigator)
endfunction()
