// libkalvolink.so is the clientapi library whole; its exports are set by kalvolink.map.
