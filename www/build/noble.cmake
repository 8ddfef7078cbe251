# noble.js: the noble cryptography pieces of src/noble-entry.js bundled into one classic
# script that publishes the global KXNoble. The footer also hands the object to Node's
# module.exports, so the same served file loads in the dashboard's Node tests.
set(noble_entry ${CMAKE_CURRENT_SOURCE_DIR}/src/noble-entry.js)
set(noble_out ${KX_WWW_DIST}/noble.js)
add_custom_command(OUTPUT ${noble_out}
  COMMAND ${KX_NODE_MODULES}/.bin/esbuild ${noble_entry}
          --bundle --format=iife --global-name=KXNoble --minify --target=es2020
          "--footer:js=if(typeof module==='object'&&module.exports)module.exports=KXNoble;"
          --log-level=warning --outfile=${noble_out}
  DEPENDS ${noble_entry}
          ${KX_NODE_MODULES}/@noble/curves/package.json
          ${KX_NODE_MODULES}/@noble/hashes/package.json
          ${KX_NODE_MODULES}/@noble/ciphers/package.json
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Bundling noble.js"
  VERBATIM)
kx_www_generated(noble.js ${noble_out})
