# Sourced by configure.sh, test.sh and run.sh: the build configuration they make, picked by the
# variable KALVO_BUILD (never by what an earlier configure left in a cache):
#   plain     (default) build/       RelWithDebInfo, the build of a fresh clone
#   sanitize            build-asan/  AddressSanitizer and UndefinedBehaviorSanitizer, -Werror
# Every option is given on each configure, so that each directory always holds its own
# configuration. Sets buildDir and buildOptions; KALVO_JOBS (default: every core) sets jobs.
case "${KALVO_BUILD:-plain}" in
    plain)
        buildDir=build
        buildOptions=(-DKALVO_SANITIZE=OFF -DKALVO_WERROR=OFF)
        ;;
    sanitize)
        buildDir=build-asan
        buildOptions=(-DKALVO_SANITIZE=ON -DKALVO_WERROR=ON)
        ;;
    *)
        echo "KALVO_BUILD must be plain or sanitize, not '${KALVO_BUILD}'" >&2
        exit 2
        ;;
esac
buildOptions+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_FAULT_POINTS=ON)
jobs="${KALVO_JOBS:-$(nproc)}"
