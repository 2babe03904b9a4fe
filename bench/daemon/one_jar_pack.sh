# Sourced by the daemon benchmarks: the pack flow of scripts/lib/pack_flow.sh begun with a
# throw-away key and a one-jar pack (revision 1064) published in its work folder; `root` names
# the checkout.
source "$root/scripts/lib/test_tree.sh"
pack=$(test_pack_tool)
FLOW_QUIET=1
source "$root/scripts/lib/pack_flow.sh"
flow_begin "$pack"
make_jar alpha.jar 1.0
publish 1064
