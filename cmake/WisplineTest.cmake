# wispline_add_test(<name> SOURCES <files...> LIBS <targets...> [BRIDGE] [TIMEOUT <s>])
# Builds one QtTest suite and registers it with CTest. BRIDGE marks a suite that talks to a real i2pd
# (label "bridge"); it starts its own router through scripts/i2pd-bridge.sh.
function(wispline_add_test name)
    cmake_parse_arguments(T "BRIDGE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE wispline_testsupport Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(labels unit)
    set(timeout 120)
    if(T_BRIDGE)
        set(labels bridge)
        set(timeout 600)
    endif()
    if(T_TIMEOUT)
        set(timeout ${T_TIMEOUT})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${labels}"
        TIMEOUT ${timeout}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;WISPLINE_SOURCE_DIR=${PROJECT_SOURCE_DIR};WISPLINE_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
