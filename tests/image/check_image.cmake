# cmake -DIMAGE=FILE -P check_image.cmake: the build's own check of a firmware image.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/FirmwareImage.cmake")
kest_check_firmware_image("${IMAGE}")
