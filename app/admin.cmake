# halvik-admin: accounts, entries, links, the ban list, "why refused?" and a check of the files
# from a shell. halvik-passwd is the same program under its old name (a symbolic link beside
# it), which prints stored password texts.
add_executable(halvik-admin
    ${CMAKE_CURRENT_LIST_DIR}/halvik_admin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/admin_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/config_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/json_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/passwd_filter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/password_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/program_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin/server_client.cpp
)
target_include_directories(halvik-admin PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(halvik-admin PRIVATE halvik_host halvik_policy halvik_config
                      halvik_admin_protocol halvik_warnings)
add_custom_command(TARGET halvik-admin POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E create_symlink halvik-admin
                           $<TARGET_FILE_DIR:halvik-admin>/halvik-passwd
                   VERBATIM)
