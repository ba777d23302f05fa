# Writes OUTPUT: the setting text INPUT with the value of "updatePublicKey"
# replaced by the first line of KEY_FILE.
file(READ "${INPUT}" text)
file(STRINGS "${KEY_FILE}" key LIMIT_COUNT 1)
string(REGEX MATCH "\nupdatePublicKey=[^\r\n]*" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${INPUT} has no updatePublicKey line")
endif()
string(REGEX REPLACE "\nupdatePublicKey=[^\r\n]*" "\nupdatePublicKey=${key}" text "${text}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
