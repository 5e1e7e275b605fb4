# cmake -DMODULE=<module file> -DKEY=<private key, PEM> -DOUT=<md5.ini> -P sign_list.cmake
# Writes a digest list for the module, signed with openssl: the body lists the
# module's MD5 under the module's file name; the trailer is the hexadecimal
# RSA PKCS #1 v1.5 SHA-1 signature of the body's 32 MD5 digits. Made without the
# project's code, so that the library's reading of the format is checked by an
# independent writer.
file(MD5 "${MODULE}" module_digest)
get_filename_component(entry "${MODULE}" NAME)
set(body "[General]\r\n${entry}=${module_digest}\r\n")
file(WRITE "${OUT}.body" "${body}")
file(MD5 "${OUT}.body" body_digest)
file(WRITE "${OUT}.digest" "${body_digest}")
execute_process(COMMAND openssl dgst -sha1 -sign "${KEY}" -out "${OUT}.sig" "${OUT}.digest"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl could not sign ${OUT}")
endif()
file(READ "${OUT}.sig" signature HEX)
file(WRITE "${OUT}" "${body}${signature}")
file(REMOVE "${OUT}.body" "${OUT}.digest" "${OUT}.sig")
