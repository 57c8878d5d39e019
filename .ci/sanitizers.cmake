# Included after project() by .ci/check-sanitizers (CMAKE_PROJECT_INCLUDE):
# AddressSanitizer and UndefinedBehaviorSanitizer as directory options, so
# every target made after it is instrumented, and a step that imports the
# built module (the stub generation) finds them on its targets and
# preloads the runtime.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
