// The settings tab: the application's settings in groups with words for
// people, the look drawn from the theme service (a theme picker, light or
// dark, the two sizes, each applied at once), then each plugin's settings
// under its name. Every value is written through the settings service
// (or the theme service for the look) and read back from it.
import { createEffect, createMemo, createResource, createSignal, ErrorBoundary, For, Match, onCleanup, Show, Switch, type JSX } from "solid-js";
import { type Notices, type RegisteredSettingsView, type TabKind } from "@quorl/kit";
import { errorText, isUnimplemented, Mode, type PluginSetting } from "@quorl/quorl";
import { applyLook, themeGroups, type Appearance } from "./appearance";
import { kMcpServer, McpServerSettings } from "./mcpsettings";
import { groupSettings, settingWords } from "./settingsgroups";
import { CommittedField, Keyed } from "./settingrows";
import type { Services } from "./services";
import { followShared, kSettingsStream } from "./sharedstreams";

const kAppearanceKeys = new Set(["appearance.theme", "appearance.mode", "appearance.interfaceScale", "appearance.textScale"]);

function parsed(setting: PluginSetting): unknown {
  try {
    return JSON.parse(setting.valueJson || setting.defaultJson || "null");
  } catch {
    return null;
  }
}

function Row(props: { label: string; description?: string; for?: string; children: JSX.Element; testId?: string }) {
  return (
    <div class="flex flex-wrap items-center justify-between gap-x-6 gap-y-2 border-b q-line py-3" data-setting={props.testId}>
      {/* The words keep a readable width: in a narrow pane the controls go
          under them rather than squeezing them a word a line. */}
      <div class="min-w-[12rem] flex-1 basis-56">
        <label class="block font-medium" for={props.for}>
          {props.label}
        </label>
        <Show when={props.description}>
          <p class="q-muted text-sm">{props.description}</p>
        </Show>
      </div>
      <div class="flex flex-none items-center gap-2">{props.children}</div>
    </div>
  );
}

const fieldClass = "rounded border q-line bg-transparent px-2 py-1";

type ControlKind = "connections" | "boolean" | "choiceText" | "choice" | "number" | "text";

function controlOf(s: PluginSetting): ControlKind {
  if (s.type === "connections" || s.type === "boolean") return s.type;
  if (s.options.length > 0) return s.type === "string" ? "choiceText" : "choice";
  return s.type === "range" || s.type === "number" ? "number" : "text";
}

// One setting's control, by its declared type. The row keeps its control
// while the kind stays; values and choices read back go into it.
function SettingControl(props: { id: string; setting: PluginSetting; write: (json: string) => Promise<unknown>; openConnections: () => void }) {
  const kind = createMemo(() => controlOf(props.setting));
  const value = () => parsed(props.setting);
  const text = () => String(value() ?? "");
  const options = () => props.setting.options;
  return (
    <Switch fallback={<CommittedField id={props.id} class={`${fieldClass} w-56`} value={text()} commit={(f) => props.write(JSON.stringify(f.value))} />}>
      <Match when={kind() === "connections"}>
        <button class={fieldClass} onClick={() => props.openConnections()}>
          Choose on the Connections page
        </button>
      </Match>
      <Match when={kind() === "boolean"}>
        <input id={props.id} type="checkbox" class="h-4 w-4" checked={value() === true} onChange={(e) => void props.write(JSON.stringify(e.currentTarget.checked))} />
      </Match>
      <Match when={kind() === "choiceText"}>
        {/* Presets to choose from, or any text (a font's own name). */}
        <CommittedField
          id={props.id}
          class={`${fieldClass} w-48`}
          list={`${props.id}-choices`}
          value={text()}
          placeholder={options().find((o) => o.value === "")?.title ?? ""}
          commit={(f) => props.write(JSON.stringify(f.value.trim()))}
        />
        <datalist id={`${props.id}-choices`}>
          <Keyed each={options().filter((o) => o.value !== "")} key={(o) => o.value}>
            {(o) => <option value={o().value}>{o().title || o().value}</option>}
          </Keyed>
        </datalist>
      </Match>
      <Match when={kind() === "choice"}>
        <select id={props.id} class={fieldClass} value={text()} onChange={(e) => void props.write(JSON.stringify(e.currentTarget.value))}>
          <Keyed each={options()} key={(o) => o.value}>
            {(o) => (
              <option value={o().value} title={o().detail} selected={o().value === text()}>
                {o().title || o().value}
              </option>
            )}
          </Keyed>
        </select>
      </Match>
      <Match when={kind() === "number"}>
        <CommittedField
          id={props.id}
          type="number"
          class={`${fieldClass} w-28`}
          value={String(Number(value() ?? 0))}
          min={props.setting.min}
          max={props.setting.max}
          step={props.setting.step}
          commit={(f) => {
            const n = f.valueAsNumber;
            return Number.isFinite(n) ? props.write(JSON.stringify(n)) : undefined;
          }}
        />
      </Match>
    </Switch>
  );
}

const kModes = [
  { mode: Mode.SYSTEM, label: "System" },
  { mode: Mode.LIGHT, label: "Light" },
  { mode: Mode.DARK, label: "Dark" },
];

const percent = (scale: number) => `${Math.round(scale * 100)}%`;

// A size slider: drawn at once while it moves, written when let go.
function SizeSlider(props: { id: string; value: number; bounds: { min: number; max: number }; preview: (v: number) => void; write: (v: number) => void }) {
  const [shown, setShown] = createSignal<number | undefined>();
  return (
    <>
      <input
        id={props.id}
        type="range"
        class="w-40"
        min={props.bounds.min}
        max={props.bounds.max}
        step={0.05}
        value={props.value}
        onInput={(e) => {
          setShown(e.currentTarget.valueAsNumber);
          props.preview(e.currentTarget.valueAsNumber);
        }}
        onChange={(e) => {
          setShown(undefined);
          props.write(e.currentTarget.valueAsNumber);
        }}
      />
      <output class="q-muted w-12 text-right text-sm" for={props.id}>
        {percent(shown() ?? props.value)}
      </output>
    </>
  );
}

function AppearanceGroup(props: { look: Appearance }) {
  const words = (key: string) => settingWords({ key, title: "", description: "" });
  const pinned = () => props.look.list().find((t) => t.name === props.look.applied())?.isPinned === true;
  const preview = (change: { interfaceScale?: number; textScale?: number }) =>
    applyLook(document, {
      mode: props.look.mode(),
      css: document.head.querySelector('style[data-appearance="theme"]')?.textContent ?? "",
      interfaceScale: change.interfaceScale ?? props.look.interfaceScale(),
      textScale: change.textScale ?? props.look.textScale(),
    });
  return (
    <>
      <Row label={words("appearance.theme").label} description={words("appearance.theme").description} for="setting-theme" testId="appearance.theme">
        <select id="setting-theme" class={fieldClass} value={props.look.applied()} onChange={(e) => void props.look.choose(e.currentTarget.value)}>
          <For each={themeGroups(props.look.list())}>
            {(group) => (
              <optgroup label={group.label}>
                {/* Each option says whether it is the one applied: options made
                    anew when the list is read again would otherwise leave the
                    picker on the first. */}
                <For each={group.themes}>
                  {(t) => (
                    <option value={t.name} selected={t.name === props.look.applied()}>
                      {t.title || t.name}
                    </option>
                  )}
                </For>
              </optgroup>
            )}
          </For>
        </select>
      </Row>
      <Row
        label={words("appearance.mode").label}
        description={pinned() ? "This theme sets its own colours, light or dark." : words("appearance.mode").description}
        testId="appearance.mode"
      >
        <div role="radiogroup" aria-label={words("appearance.mode").label} class="flex overflow-hidden rounded border q-line">
          <For each={kModes}>
            {(m) => (
              <button
                role="radio"
                aria-checked={props.look.mode() === m.mode}
                disabled={pinned()}
                class="px-3 py-1 text-sm disabled:opacity-50"
                classList={{ "bg-blue-500/20": props.look.mode() === m.mode }}
                onClick={() => void props.look.setMode(m.mode)}
              >
                {m.label}
              </button>
            )}
          </For>
        </div>
      </Row>
      <Row
        label={words("appearance.interfaceScale").label}
        description={words("appearance.interfaceScale").description}
        for="setting-interface-size"
        testId="appearance.interfaceScale"
      >
        <SizeSlider
          id="setting-interface-size"
          value={props.look.interfaceScale()}
          bounds={props.look.bounds().interface}
          preview={(v) => preview({ interfaceScale: v })}
          write={(v) => void props.look.setInterfaceScale(v)}
        />
      </Row>
      <Row
        label={words("appearance.textScale").label}
        description={words("appearance.textScale").description}
        for="setting-reading-size"
        testId="appearance.textScale"
      >
        <SizeSlider
          id="setting-reading-size"
          value={props.look.textScale()}
          bounds={props.look.bounds().text}
          preview={(v) => preview({ textScale: v })}
          write={(v) => void props.look.setTextScale(v)}
        />
      </Row>
    </>
  );
}

// The settings pages plugin front-ends draw, each under its title; one that
// throws is reported and leaves the rest.
function PluginSettingsViews(props: { views: RegisteredSettingsView[]; notices: Notices }) {
  return (
    <For each={props.views}>
      {(view) => (
        <section data-settings-view={`${view.pluginId}/${view.id}`}>
          <h2 class="mt-6 text-sm font-semibold uppercase tracking-wide q-muted">{view.title || view.id}</h2>
          <ErrorBoundary
            fallback={(err) => {
              queueMicrotask(() => props.notices.show({ id: `settings:${view.pluginId}`, source: view.pluginId, kind: "error", text: `${view.pluginId}: ${errorText(err)}` }));
              return null;
            }}
          >
            {view.render()}
          </ErrorBoundary>
        </section>
      )}
    </For>
  );
}

// The group the settings tab is to show next ("plugin:" and a plugin's id):
// the page scrolls to it once the settings are read, then forgets it.
const [groupAsked, askGroup] = createSignal("");

// Opens the settings at a group: open names the settings tab's opening.
// The tab is brought forward first: a settings tab already open behind
// another is hidden, and a hidden page cannot be scrolled.
export function openSettingsAt(group: string, open: () => void) {
  open();
  askGroup(group);
}

function SettingsPage(props: {
  services: Services;
  notices: Notices;
  look: Appearance;
  openConnections: () => void;
  views: () => RegisteredSettingsView[];
}) {
  // The read under way: a read begun later replaces an earlier one's result.
  let reading: Promise<unknown> = Promise.resolve();
  const [settings, { refetch }] = createResource(() => (reading = props.services.settings.getSettings({})));
  // Reads the settings again; settles once the newest read, begun after the
  // caller's write was stored, is shown.
  const readAgain = async () => {
    void refetch();
    for (let seen; seen !== reading; ) {
      seen = reading;
      await seen.catch(() => undefined);
    }
  };
  // The theme files are not followed while a built-in theme is applied: the
  // picker lists them as they are now.
  void props.look.load();
  // The page follows changes made elsewhere (another window, the file).
  onCleanup(
    followShared(kSettingsStream, {
      notices: props.notices,
      source: "settings",
      open: (signal) => props.services.settings.watchSettings({}, { signal }),
      onMessage: (m) => {
        if (m.changed.length > 0) void refetch();
      },
    }),
  );
  // Settles once the value is stored and read back, or the failure shown.
  const write = (at: string[], json: string) =>
    props.services.settings
      .writeSettings({ settings: [{ at, value: json }] })
      .then(readAgain)
      .catch((err) => props.notices.show({ id: `settings:${at.join(".")}`, source: "settings", kind: "error", text: errorText(err) }));
  // The look comes from the theme service when the window serves it.
  const appSettings = () => (settings()?.app ?? []).filter((s) => s.isShown !== false && !(props.look.served() && kAppearanceKeys.has(s.key)));
  const groups = () => {
    const grouped = groupSettings(appSettings());
    if (props.look.served() && !grouped.some((g) => g.group === "Appearance")) grouped.unshift({ group: "Appearance", items: [] });
    return grouped;
  };
  let page: HTMLElement | undefined;
  createEffect(() => {
    const asked = groupAsked();
    if (asked === "" || !settings()) return;
    const group = page?.querySelector(`[data-group="${CSS.escape(asked)}"]`);
    if (!group) return;
    askGroup("");
    group.scrollIntoView({ block: "start" });
  });
  return (
    <section ref={page} class="mx-auto flex h-full min-w-[18rem] max-w-2xl flex-col gap-2 overflow-auto px-6 py-8" data-testid="settings-page">
      <h1 class="text-xl font-semibold">Settings</h1>
      <Show
        when={!settings.error}
        fallback={
          <p role="alert" class="q-muted">
            {isUnimplemented(settings.error) ? "This build does not serve this page yet." : errorText(settings.error)}
          </p>
        }
      >
        {/* Groups and rows by name and key, plugins by id: a value read back
            goes into the row that shows it. */}
        <Keyed each={groups()} key={(g) => g.group}>
          {(group) => {
            const name = group().group;
            return (
              <section aria-labelledby={`settings-group-${name}`} data-group={name}>
                <h2 id={`settings-group-${name}`} class="mt-6 text-sm font-semibold uppercase tracking-wide q-muted">
                  {name}
                </h2>
                <Show when={name === "Advanced"}>
                  <p class="q-muted text-sm">Limits that tune how search works. The defaults suit most vaults.</p>
                </Show>
                <Show when={name === "Appearance" && props.look.served()}>
                  <AppearanceGroup look={props.look} />
                </Show>
                <Keyed each={group().items} key={(item) => item.setting.key}>
                  {(item) => {
                    const key = item().setting.key;
                    return (
                      <Row label={item().words.label} description={item().words.description} for={`setting-${key}`} testId={key}>
                        <SettingControl
                          id={`setting-${key}`}
                          setting={item().setting}
                          write={(json) => write(["app", ...key.split(".")], json)}
                          openConnections={props.openConnections}
                        />
                      </Row>
                    );
                  }}
                </Keyed>
              </section>
            );
          }}
        </Keyed>
        <Keyed each={settings()?.plugins.filter((p) => p.settings.some((s) => s.isShown !== false))} key={(p) => p.id}>
          {(plugin) => {
            const id = plugin().id;
            return (
              <section data-group={`plugin:${id}`}>
                <h2 class="mt-6 text-sm font-semibold uppercase tracking-wide q-muted">{plugin().name || id}</h2>
                <Show when={id === kMcpServer}>
                  <McpServerSettings plugin={plugin()} plugins={settings()?.plugins ?? []} written={settings()?.written ?? ""} notices={props.notices} write={write} />
                </Show>
                <Keyed each={id === kMcpServer ? [] : plugin().settings.filter((s) => s.isShown !== false)} key={(s) => s.key}>
                  {(s) => (
                    <Row label={s().title || s().key} description={s().description} for={`setting-${id}-${s().key}`} testId={`${id}:${s().key}`}>
                      <SettingControl
                        id={`setting-${id}-${s().key}`}
                        setting={s()}
                        write={(json) => write([id, s().key], json)}
                        openConnections={props.openConnections}
                      />
                    </Row>
                  )}
                </Keyed>
              </section>
            );
          }}
        </Keyed>
      </Show>
      <PluginSettingsViews views={props.views()} notices={props.notices} />
    </section>
  );
}

export function settingsKind(
  services: Services,
  notices: Notices,
  look: Appearance,
  openConnections: () => void,
  views: () => RegisteredSettingsView[] = () => [],
): TabKind<null> {
  return {
    name: "app.settings",
    title: "Settings",
    display: { pane: "main", order: 100 },
    open: () => null,
    render: () => <SettingsPage services={services} notices={notices} look={look} openConnections={openConnections} views={views} />,
  };
}
