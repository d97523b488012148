# Shared build helpers: warnings, precompiled headers, tests and benchmarks.

find_program(KX_LLD ld.lld)
if(KX_LLD)
    add_link_options(-fuse-ld=lld)
endif()

add_compile_definitions(
    QT_NO_CONTEXTLESS_CONNECT
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    QT_USE_QSTRINGBUILDER)

# Warnings every target of ours gets. Kept as an interface target so third-party code
# (none today) would not inherit them.
add_library(kx_warnings INTERFACE)
target_compile_options(kx_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(KX_WERROR)
    target_compile_options(kx_warnings INTERFACE -Werror)
endif()

# kx_target_setup(<target> PCH <none|core|gui|test|guitest>)
# Applies warnings and reuses one of the shared precompiled headers. Sharing a PCH
# needs identical flags, so every donor is built with the same options as its users.
function(kx_target_setup target)
    cmake_parse_arguments(ARG "" "PCH" "" ${ARGN})
    target_link_libraries(${target} PRIVATE kx_warnings)
    if(ARG_PCH AND NOT ARG_PCH STREQUAL "none")
        target_precompile_headers(${target} REUSE_FROM kx_pch_${ARG_PCH})
    endif()
endfunction()

# kx_add_library(<name> [STATIC|INTERFACE] PCH <kind> SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
function(kx_add_library name)
    cmake_parse_arguments(ARG "" "PCH" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(NOT ARG_PCH)
        set(ARG_PCH core)
    endif()
    kx_target_setup(${name} PCH ${ARG_PCH})
endfunction()

# kx_add_test(<name> LABELS unit|integration|gui|interop SOURCES ... LIBS ...
#             [PCH kind] [TIMEOUT seconds] [ENV VAR=value ...] [DEPENDS targets...])
# One QtTest executable, registered with CTest under the given labels. GUI tests run on
# the offscreen platform. Integration tests find the real programs through the
# KX_SERVER_BIN / KX_SIM_BIN variables set here.
function(kx_add_test name)
    cmake_parse_arguments(ARG "" "PCH;TIMEOUT" "LABELS;SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test kx_testsupport ${ARG_LIBS})
    if(NOT ARG_PCH)
        set(ARG_PCH test)
    endif()
    kx_target_setup(${name} PCH ${ARG_PCH})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(env
        QT_QPA_PLATFORM=offscreen
        QT_LOGGING_RULES=qt.qpa.*=false
        KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
        KX_TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/test-output
        KX_SERVER_BIN=$<TARGET_FILE:kestrix-server>
        KX_SIM_BIN=$<TARGET_FILE:kestrix-exchange-sim>
        ${ARG_ENV})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    # Integration tests run the real programs; make sure they are built with the test.
    if(ARG_LABELS MATCHES "integration|interop|gui")
        add_dependencies(${name} kestrix-server kestrix-exchange-sim)
    endif()
endfunction()

# kx_add_bench(<name> SOURCES ... LIBS ... [PCH kind])
function(kx_add_bench name)
    cmake_parse_arguments(ARG "" "PCH" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    if(NOT ARG_PCH)
        set(ARG_PCH core)
    endif()
    kx_target_setup(${name} PCH ${ARG_PCH})
    add_dependencies(kx_benchmarks ${name})
endfunction()

# kx_add_subdirs_if_present(<dir>...) adds each listed subdirectory that has a
# CMakeLists.txt, so modules land independently without editing their parents.
macro(kx_add_subdirs_if_present)
    foreach(_kx_sub ${ARGN})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_kx_sub}/CMakeLists.txt)
            add_subdirectory(${_kx_sub})
        endif()
    endforeach()
endmacro()

# Qt's imported targets add QT_<MODULE>_LIB (and, for QtTest, per-target test paths) as
# compile definitions of their users. Those differ between targets and make a shared
# precompiled header unusable, so they are moved to one global set that every target
# sees alike. Non-GUI tests use QTEST_GUILESS_MAIN; GUI tests QTEST_MAIN.
function(kx_normalize_qt_definitions)
    set(all_defs)
    foreach(mod ${ARGN})
        if(NOT TARGET Qt6::${mod})
            continue()
        endif()
        get_target_property(real Qt6::${mod} ALIASED_TARGET)
        if(NOT real)
            set(real Qt6::${mod})
        endif()
        get_target_property(defs ${real} INTERFACE_COMPILE_DEFINITIONS)
        if(NOT defs)
            continue()
        endif()
        set(kept)
        foreach(d ${defs})
            if(d MATCHES "^QT_[A-Z_]+_LIB$")
                list(APPEND all_defs ${d})
            elseif(d MATCHES "^QT_TESTCASE_")
                # dropped: QFINDTESTDATA is not used; kxtest::sourcePath() serves instead
            else()
                list(APPEND kept ${d})
            endif()
        endforeach()
        set_target_properties(${real} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${kept}")
    endforeach()
    list(REMOVE_DUPLICATES all_defs)
    set(KX_QT_LIB_DEFINITIONS ${all_defs} PARENT_SCOPE)
endfunction()
