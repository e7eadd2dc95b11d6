# Writes the source that tells the agent the SHA-256 of the hook program built with it.
file(SHA256 "${HOOK}" digest)
file(WRITE "${OUT}.tmp" "// Generated at build time: the SHA-256 of the hook program of this build.\n#include <string_view>\nnamespace hook_exe_trust {\nstd::string_view built_hook_digest() { return \"${digest}\"; }\n}  // namespace hook_exe_trust\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
