# vccbs_stored_form(<text> <out var>): the store's XOR form of <text> (ASCII),
# made at configure time without the library: each byte XOR the build's
# VCCBS_XOR_KEY (byte i with key byte i mod 64), then Base64 by the system's
# `base64` and the padding cut. The end-to-end tests write entries in this form
# straight into the store and check what the host reads from them.
function(vccbs_stored_form text out)
  string(HEX "${text}" hex)
  vccbs_stored_form_of_bytes("${hex}" encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# vccbs_stored_form_of_bytes(<hex> <out var>): the same for any bytes, given in
# hexadecimal ("c328ff"), such as bytes that are not UTF-8.
function(vccbs_stored_form_of_bytes hex out)
  string(TOLOWER "${hex}" hex)
  string(LENGTH "${hex}" hex_length)
  string(LENGTH "${VCCBS_XOR_KEY}" key_length)
  set(escaped "")
  set(at 0)
  while(at LESS hex_length)
    math(EXPR key_at "${at} % ${key_length}")
    string(SUBSTRING "${hex}" ${at} 2 data_byte)
    string(SUBSTRING "${VCCBS_XOR_KEY}" ${key_at} 2 key_byte)
    math(EXPR byte "0x${data_byte} ^ 0x${key_byte}")
    # An octal escape, which every printf (dash's too) understands.
    math(EXPR d1 "${byte} / 64")
    math(EXPR d2 "(${byte} / 8) % 8")
    math(EXPR d3 "${byte} % 8")
    string(APPEND escaped "\\${d1}${d2}${d3}")
    math(EXPR at "${at} + 2")
  endwhile()
  execute_process(COMMAND sh -c "printf '${escaped}' | base64 -w0"
    OUTPUT_VARIABLE encoded RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR encoded STREQUAL "")
    message(FATAL_ERROR "vccbs_stored_form: base64 failed for the bytes ${hex}")
  endif()
  string(REPLACE "=" "" encoded "${encoded}")
  string(STRIP "${encoded}" encoded)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()
