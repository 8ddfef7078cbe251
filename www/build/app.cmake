# app.js: the page's ES modules under app/ bundled by esbuild into one classic script.
# Every file under app/ is a dependency, so editing any module rebuilds the bundle.
# Also copies the two browser libraries the page loads beside it: the QR code generator
# (global `qrcode`) and the QR decoder (global `jsQR`, loaded on first use).
set(app_dir ${CMAKE_CURRENT_SOURCE_DIR}/app)
file(GLOB_RECURSE app_sources CONFIGURE_DEPENDS ${app_dir}/*.js ${app_dir}/*.json)
add_custom_command(OUTPUT ${KX_WWW_DIST}/app.js
  COMMAND ${KX_NODE_MODULES}/.bin/esbuild ${app_dir}/main.js
          --bundle --format=iife --target=es2020 --log-level=warning
          --outfile=${KX_WWW_DIST}/app.js
  DEPENDS ${app_sources}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Bundling app.js"
  VERBATIM)
kx_www_generated(app.js ${KX_WWW_DIST}/app.js)

set(qrcode_src ${KX_NODE_MODULES}/qrcode-generator/dist/qrcode.js)
add_custom_command(OUTPUT ${KX_WWW_DIST}/qrcode.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qrcode_src} ${KX_WWW_DIST}/qrcode.js
  DEPENDS ${qrcode_src}
  VERBATIM)
kx_www_generated(qrcode.js ${KX_WWW_DIST}/qrcode.js)

set(jsqr_src ${KX_NODE_MODULES}/jsqr/dist/jsQR.js)
add_custom_command(OUTPUT ${KX_WWW_DIST}/jsqr.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${jsqr_src} ${KX_WWW_DIST}/jsqr.js
  DEPENDS ${jsqr_src}
  VERBATIM)
kx_www_generated(jsqr.js ${KX_WWW_DIST}/jsqr.js)
