// Removed once the exported functions exist.
namespace vccbs {
int placeholder() { return 0; }
}  // namespace vccbs
