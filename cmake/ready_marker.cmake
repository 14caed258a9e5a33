# cmake -DFILE=<path> -P cmake/ready_marker.cmake
# Writes the ".ready" marker beside FILE, its name and its SHA-256 on one line
# each, as the host's provisioning does for a file it placed: the model
# plugins load an ONNX Runtime library only with a marker that names it.
file(SHA256 "${FILE}" digest)
get_filename_component(name "${FILE}" NAME)
get_filename_component(dir "${FILE}" DIRECTORY)
file(WRITE "${dir}/.ready" "${name}\n${digest}\n")
