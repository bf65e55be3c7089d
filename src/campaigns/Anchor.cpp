// Keeps this library non-empty until its first module lands; remove then.
namespace qvnt { }
