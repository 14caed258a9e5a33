// The window services the main page calls, each with its caller header.
import {
  clientOf,
  CommandService,
  FileService,
  LogService,
  NoteService,
  SearchService,
  SettingsService,
  ThemeService,
  VaultService,
  VaultsService,
  WindowService,
  WorkspaceService,
} from "@quorl/quorl";

export const kWindowName = "editor";

export const services = {
  window: clientOf(WindowService),
  vaults: clientOf(VaultsService),
  vault: clientOf(VaultService),
  workspace: clientOf(WorkspaceService),
  files: clientOf(FileService),
  note: clientOf(NoteService, "editor"),
  search: clientOf(SearchService, "search"),
  settings: clientOf(SettingsService, "settings"),
  log: clientOf(LogService),
  commands: clientOf(CommandService, "commands"),
  themes: clientOf(ThemeService),
};
export type Services = typeof services;
