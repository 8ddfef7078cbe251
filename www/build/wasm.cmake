# The WebAssembly AES-256-GCM engine: wasm/kxaes.c compiled for wasm32 with SIMD, linked
# with wasm-ld, then embedded as Base64 in the served script kxaes-wasm.js (KX_WASM_B64).
find_program(KX_CLANG NAMES clang-14 clang REQUIRED)
find_program(KX_WASM_LD NAMES wasm-ld-14 wasm-ld REQUIRED)

set(kx_wasm_src_dir ${CMAKE_CURRENT_LIST_DIR}/../wasm)
set(kx_wasm_out_dir ${CMAKE_CURRENT_BINARY_DIR}/wasm)
file(GLOB kx_wasm_headers CONFIGURE_DEPENDS ${kx_wasm_src_dir}/*.h)

add_custom_command(OUTPUT ${kx_wasm_out_dir}/kxaes.wasm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kx_wasm_out_dir}
  COMMAND ${KX_CLANG} --target=wasm32 -nostdlib -mbulk-memory -msimd128 -O2
          -Wall -Wextra -Werror -c ${kx_wasm_src_dir}/kxaes.c -o ${kx_wasm_out_dir}/kxaes.o
  # No entry point, a 64 KiB stack; the engine's exports come from export_name attributes.
  COMMAND ${KX_WASM_LD} --no-entry -z stack-size=65536 --strip-all
          -o ${kx_wasm_out_dir}/kxaes.wasm ${kx_wasm_out_dir}/kxaes.o
  DEPENDS ${kx_wasm_src_dir}/kxaes.c ${kx_wasm_headers}
  COMMENT "Compiling the WebAssembly AES-GCM engine"
  VERBATIM)

add_custom_command(OUTPUT ${KX_WWW_DIST}/kxaes-wasm.js
  COMMAND ${NODE_PROGRAM} ${kx_wasm_src_dir}/embed-b64.js ${kx_wasm_out_dir}/kxaes.wasm ${KX_WWW_DIST}/kxaes-wasm.js
  DEPENDS ${kx_wasm_out_dir}/kxaes.wasm ${kx_wasm_src_dir}/embed-b64.js
  VERBATIM)
kx_www_generated(kxaes-wasm.js ${KX_WWW_DIST}/kxaes-wasm.js)
