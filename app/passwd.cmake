# halvik-passwd: the stored password text for hand-kept users.ini files. The program folder is
# compiled in directly so the tool does not depend on the socket layer of halvik_platform.
add_executable(halvik-passwd
    ${CMAKE_CURRENT_LIST_DIR}/halvik-passwd.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/program_dir.cpp
)
target_link_libraries(halvik-passwd PRIVATE halvik_config halvik_warnings)
