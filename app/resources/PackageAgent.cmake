# Copies the armhf agent into the resources folder and records its SHA-256
# under ZQHelperSHA256 in Info.json. Both files are replaced by rename, so a
# reader never sees a new agent with an old digest.
file(MAKE_DIRECTORY ${DEST})
file(SHA256 ${AGENT} digest)
file(COPY_FILE ${AGENT} ${DEST}/vantler-capture.new)
file(WRITE ${DEST}/Info.json.new "{\n  \"ZQHelperSHA256\": \"${digest}\"\n}\n")
file(RENAME ${DEST}/vantler-capture.new ${DEST}/vantler-capture)
file(RENAME ${DEST}/Info.json.new ${DEST}/Info.json)
