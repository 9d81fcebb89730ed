# 32-bit ARM Linux (armhf: the Raspberry Pi OS of 32 bits); programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triple arm-linux-gnueabihf)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
