# Sourced first, with root set to the tree, by the scripts that run the real binaries through the
# pack flow against the test run's tree (the end-to-end, Wine and nchan steps, the soak run, the
# fleet measurement): works from the tree's root and brings in test_tree.sh and pack_flow.sh, the
# flow quiet (only the step titles, and everything when a step fails) and its pinned updaters
# built with the test tree's flags, so that the compiler cache serves every file of them but the
# one that holds the pinned settings.
cd "$root"
source scripts/lib/test_tree.sh
FLOW_QUIET=1 FLOW_WERROR=1
source scripts/lib/pack_flow.sh
