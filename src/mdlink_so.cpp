// The shared library is the plug-in's code linked whole; this file only gives the target a
// source of its own.
