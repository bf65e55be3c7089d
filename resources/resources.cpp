// Keeps the resource library non-empty until resources are added.
namespace qvnt { int ResourcesLinked() { return 1; } }
