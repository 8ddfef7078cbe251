# kx_windows_resources(target)
# Compiles into a Windows executable what Windows reads from the file itself: the
# application manifest (packaging/windows/tavrin-lite.exe.manifest), the icon that the tray
# and Explorer show, and the version information. The icon is made at build time from the
# program's one SVG icon (the Linux tray's): rsvg-convert renders it at each size Windows
# asks for, and packaging/windows/make-ico.mjs packs those PNGs into an .ico, so no binary
# image is kept in the tree.
enable_language(RC)

find_program(KX_RSVG_CONVERT rsvg-convert DOC "rsvg-convert, which renders the Windows icon from the SVG one")
if(NOT KX_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: it renders the Windows icon (apt-get install librsvg2-bin)")
endif()
find_program(KX_NODE node DOC "Node.js, which packs the Windows icon")
if(NOT KX_NODE)
  message(FATAL_ERROR "node not found: it packs the Windows icon (apt-get install nodejs)")
endif()

# From the small sizes of lists and the notification area (16, 24 at 150 %) to Explorer's
# largest view (256): where a size is missing Windows scales another, which blurs thin strokes.
set(KX_WINDOWS_ICON_SIZES 16 24 32 48 64 128 256)

# The rules that make icon/tavrin-lite.ico in the current binary folder, added once per folder
# however many of its targets carry the resources. Sets `ico` in the caller to its path.
function(kx_windows_icon_rules)
  set(svg ${PROJECT_SOURCE_DIR}/platform/linux/tavrin-lite.svg)
  set(make_ico ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.mjs)
  set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
  set(ico ${icon_dir}/tavrin-lite.ico)
  set(ico ${ico} PARENT_SCOPE)
  get_property(added DIRECTORY PROPERTY KX_WINDOWS_ICON_ADDED)
  if(added)
    return()
  endif()
  set_property(DIRECTORY PROPERTY KX_WINDOWS_ICON_ADDED TRUE)

  set(pngs)
  set(images)
  foreach(size IN LISTS KX_WINDOWS_ICON_SIZES)
    set(png ${icon_dir}/tavrin-lite-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
      COMMAND ${KX_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${svg}
      DEPENDS ${svg}
      COMMENT "Rendering the ${size}x${size} Windows icon"
      VERBATIM)
    list(APPEND pngs ${png})
    list(APPEND images ${size}=${png})
  endforeach()
  add_custom_command(OUTPUT ${ico}
    COMMAND ${KX_NODE} ${make_ico} ${ico} ${images}
    DEPENDS ${make_ico} ${pngs}
    COMMENT "Packing the Windows icon"
    VERBATIM)
endfunction()

function(kx_windows_resources target)
  kx_windows_icon_rules()
  set(manifest ${PROJECT_SOURCE_DIR}/packaging/windows/tavrin-lite.exe.manifest)

  # The values tavrin-lite.rc.in takes. The version resource wants four numbers.
  set(KX_RC_MANIFEST ${manifest})
  set(KX_RC_ICON ${ico})
  set(tweak 0)
  if(PROJECT_VERSION_TWEAK)
    set(tweak ${PROJECT_VERSION_TWEAK})
  endif()
  set(KX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${tweak}")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(KX_RC_INTERNAL_NAME ${name})
  set(KX_RC_ORIGINAL_FILENAME ${name}${CMAKE_EXECUTABLE_SUFFIX})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavrin-lite.rc.in ${rc} @ONLY)

  # windres reports no dependencies of its own: the files the .rc pulls in are named here,
  # so the icon is made before windres runs and a new icon or manifest rebuilds the object.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ico};${manifest}")
  target_sources(${target} PRIVATE ${rc} ${ico})
endfunction()
