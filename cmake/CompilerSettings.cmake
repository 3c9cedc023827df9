# Strict warnings for every target of the project, and the optional sanitizer build.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
    if(UPGRADE_WARNINGS_AS_ERRORS)
        add_compile_options(-Werror)
    endif()
    if(UPGRADE_SANITIZE)
        add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()
