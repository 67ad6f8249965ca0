# The front panel's user interface: the menus, the button task and its screens, and the network
# facts, address editor and boot-parameter file. Their files lie in this folder, so the module's
# library already builds them; this file only marks that they are here (the module then leaves
# out its stand-ins of them).
