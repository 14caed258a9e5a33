// The settings view of a plugin that runs local models (the embedding and
// the reranking engines): the models it ships with their sizes and
// languages, the one chosen, and the fetch of each of its files as the
// window's task list shows it: the host fetches a model file by its pinned
// SHA-256 under the task "provision:" and that digest, so the view knows a
// file by its digest. For the embedding engine it also says when search by
// meaning is off, and why.
import { createSignal, For, onMount, Show, type JSX } from "solid-js";
import type { PluginSetting } from "@quorl/quorl";
import { errorText } from "./errortext";
import { laterClient } from "./laterclient";
import { chosenModel, fetchOf, megabytes, meaningOff, type FetchState, type ModelFile, type ShippedModel } from "./enginescore";
import type { FrontendContext } from "./kitfrontend";

export interface ModelEngineOptions {
  // The plugin setting that names the model, empty or absent for the
  // default; none when the model is chosen elsewhere, and then where.
  setting?: string;
  chosenElsewhere?: string;
  models: ShippedModel[];
  defaultId: string;
  // Whether the view says when search by meaning is off.
  tellsMeaningSearch?: boolean;
}

// The window's setting whose profile sets the engines' memory limit and
// threads (the host hands the profile to each plugin).
export const kPerformanceSetting = "performance.profile";

function FetchLine(props: { file: ModelFile; fetch: FetchState }): JSX.Element {
  return (
    <li class="flex flex-col" data-testid="model-file" data-path={props.file.path} data-state={props.fetch.state}>
      <span class="flex justify-between gap-2">
        <span class="font-mono text-xs">{props.file.path}</span>
        <span class="q-muted text-xs" data-testid="model-file-progress">
          {props.fetch.state === "fetching"
            ? props.fetch.total > 0
              ? `fetching, ${megabytes(props.fetch.done)} of ${megabytes(props.fetch.total)}`
              : `fetching, ${megabytes(props.fetch.done)}`
            : props.fetch.state === "failed"
              ? "could not be fetched"
              : "fetched when first needed, then kept"}
        </span>
      </span>
      <Show when={props.fetch.state === "fetching" && props.fetch.total > 0}>
        <progress class="w-full" value={(props.fetch as { done: number }).done} max={(props.fetch as { total: number }).total} />
      </Show>
      <Show when={props.fetch.state === "failed"}>
        <span role="alert" class="text-xs [overflow-wrap:anywhere]">
          {(props.fetch as { error: string }).error}
        </span>
      </Show>
    </li>
  );
}

export function ModelEngineView(props: { ctx: FrontendContext; options: ModelEngineOptions }): JSX.Element {
  const settings = laterClient((q) => q.SettingsService, `plugin:${props.ctx.id}`);
  const tasks = () => props.ctx.tasks?.() ?? [];
  const [value, setValue] = createSignal<string>();
  const [error, setError] = createSignal("");
  const [performance, setPerformance] = createSignal<{ setting: PluginSetting; value: string }>();
  // The performance profile is the window's setting, not the plugin's: the
  // page lends it (a front-end's own settings calls reach its own values only).
  const lent = props.ctx.performance as { read: () => Promise<PluginSetting | undefined>; write: (profile: string) => Promise<void> } | undefined;
  const load = async () => {
    try {
      const reply = await settings.getSettings({});
      const profile = lent ? await lent.read() : reply.app.find((s) => s.key === kPerformanceSetting);
      if (profile) setPerformance({ setting: profile, value: readText(profile.valueJson) || readText(profile.defaultJson) });
      if (!props.options.setting) return setValue("");
      const setting = reply.plugins.find((p) => p.id === props.ctx.id)?.settings.find((s) => s.key === props.options.setting);
      setValue(readText(setting?.valueJson ?? ""));
    } catch (err) {
      setError(errorText(err));
      setValue("");
    }
  };
  onMount(() => void load());
  const chosen = () => chosenModel(props.options.models, value() ?? "", props.options.defaultId);
  const choose = async (model: ShippedModel) => {
    if (!props.options.setting) return;
    setError("");
    try {
      await settings.writeSettings({ settings: [{ at: [props.ctx.id, props.options.setting], value: JSON.stringify(model.id) }] });
      setValue(model.id);
    } catch (err) {
      setError(errorText(err));
    }
  };
  const off = () => (props.options.tellsMeaningSearch ? meaningOff(tasks(), chosen()) : "");
  const setProfile = async (profile: string) => {
    setError("");
    try {
      if (lent) await lent.write(profile);
      else await settings.writeSettings({ settings: [{ at: ["app", ...kPerformanceSetting.split(".")], value: JSON.stringify(profile) }] });
      setPerformance((p) => p && { ...p, value: profile });
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <div class="flex flex-col gap-3 text-sm" data-testid="model-engine">
      <Show when={off()}>
        <p role="status" class="rounded border border-amber-500 px-2 py-1 [overflow-wrap:anywhere]" data-testid="meaning-search-off">
          Meaning search is off: {off()}. Searches find notes by their words alone meanwhile.
        </p>
      </Show>
      <Show when={value() !== undefined && !chosen() && props.options.setting}>
        <p class="q-muted" data-testid="model-own">
          The model {value()} is one of your own profiles.
        </p>
      </Show>
      <Show when={props.options.chosenElsewhere}>
        <p class="q-muted">{props.options.chosenElsewhere}</p>
      </Show>
      <ul class="flex flex-col gap-2" data-testid="model-list" role={props.options.setting ? "radiogroup" : undefined} aria-label="Models">
        <For each={props.options.models}>
          {(model) => {
            const isChosen = () => chosen()?.id === model.id;
            return (
              <li class="rounded border q-line px-2 py-1" data-testid="model" data-model={model.id} data-chosen={isChosen() ? "yes" : "no"}>
                <label class="flex items-baseline gap-2">
                  <Show when={props.options.setting}>
                    <input type="radio" name={`model-${props.ctx.id}`} checked={isChosen()} onChange={() => void choose(model)} />
                  </Show>
                  <span class="font-medium">{model.title}</span>
                  <span class="q-muted text-xs">
                    {model.tier}, {model.sizeMB} MB, {model.languages}
                  </span>
                </label>
                <Show when={isChosen() || model.files.some((f) => fetchOf(tasks(), f).state !== "idle")}>
                  <ul class="mt-1 flex flex-col gap-1 pl-6">
                    <For each={model.files}>{(file) => <FetchLine file={file} fetch={fetchOf(tasks(), file)} />}</For>
                  </ul>
                </Show>
              </li>
            );
          }}
        </For>
      </ul>
      <Show when={performance()}>
        {(p) => (
          <div class="flex flex-col gap-1" data-testid="model-memory">
            <label class="flex items-center gap-2">
              <span>Memory limit and threads follow the performance profile</span>
              <select class="rounded border q-line bg-transparent px-1" data-testid="performance-profile" value={p().value} onChange={(e) => void setProfile(e.currentTarget.value)}>
                <For each={p().setting.options}>{(o) => <option value={o.value}>{o.title || o.value}</option>}</For>
              </select>
            </label>
            <span class="q-muted text-xs" data-testid="performance-detail">
              {p().setting.options.find((o) => o.value === p().value)?.detail ?? ""}
            </span>
          </div>
        )}
      </Show>
      <Show when={error()}>
        <p role="alert" class="[overflow-wrap:anywhere]">
          {error()}
        </p>
      </Show>
    </div>
  );
}

function readText(json: string): string {
  try {
    const v = json ? (JSON.parse(json) as unknown) : "";
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

// Registers the engine's settings view under the id its manifest declares.
export function offerModelEngine(ctx: FrontendContext, view: { id: string; title: string }, options: ModelEngineOptions) {
  ctx.settingsViews.register({ id: view.id, title: view.title, render: () => <ModelEngineView ctx={ctx} options={options} /> });
}

