# EN24_C1.dll (not libEN24_C1.dll, the name programs load): EN24_C1.def names
# the exports plainly, also the 32-bit __stdcall ones (ld matches OpenPort to
# OpenPort@8), and nothing else is exported; Windows' version information.
set_target_properties(EN24_C1 PROPERTIES PREFIX "")
target_sources(EN24_C1 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/EN24_C1.def)
set_property(TARGET EN24_C1 APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/EN24_C1.def)
norvik_version_info(EN24_C1 EN24_C1.dll "Card encoder library")
