SELECT value FROM app_state WHERE vault = ? AND key = ?
