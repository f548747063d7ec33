// Small form pieces shared by the editor sheets.

import type { ComponentProps, ReactNode } from "react";
import { RadioGroup, Switch as SwitchPrimitive } from "radix-ui";

export const inputClass =
  "h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-destructive";

export const buttonClass =
  "inline-flex h-9 shrink-0 items-center justify-center gap-2 rounded-md border bg-background px-3 text-sm font-medium shadow-xs hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";

export const smallIconButtonClass =
  "inline-flex size-8 shrink-0 items-center justify-center rounded-md hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";

export function Field({ label, description, required, children, htmlFor }: { label?: ReactNode; description?: ReactNode; required?: boolean; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="flex flex-col gap-1.5">
      {label !== undefined && (
        <label htmlFor={htmlFor} className="text-sm font-medium">
          {label}
          {required && <span className="ml-0.5 text-destructive">*</span>}
        </label>
      )}
      {children}
      {description !== undefined && <p className="text-xs text-muted-foreground">{description}</p>}
    </div>
  );
}

export function TextInput(props: ComponentProps<"input">) {
  return <input {...props} className={`${inputClass} ${props.className ?? ""}`} />;
}

export function TextArea(props: ComponentProps<"textarea">) {
  return <textarea rows={3} {...props} className={`${inputClass} h-auto min-h-16 ${props.className ?? ""}`} />;
}

export function NativeSelect(props: ComponentProps<"select">) {
  return <select {...props} className={`${inputClass} bg-background ${props.className ?? ""}`} />;
}

export function Switch({ checked, onCheckedChange, disabled, label }: { checked: boolean; onCheckedChange(v: boolean): void; disabled?: boolean; label?: string }) {
  return (
    <SwitchPrimitive.Root
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={label}
      className="inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent bg-input shadow-xs outline-none disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary"
    >
      <SwitchPrimitive.Thumb className="block size-4 rounded-full bg-background shadow ring-0 transition-transform data-[state=checked]:translate-x-4 data-[state=unchecked]:translate-x-0" />
    </SwitchPrimitive.Root>
  );
}

export function SwitchRow({ label, description, checked, onCheckedChange, disabled }: { label: ReactNode; description?: ReactNode; checked: boolean; onCheckedChange(v: boolean): void; disabled?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-md border p-3">
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        {description !== undefined && <div className="text-xs text-muted-foreground">{description}</div>}
      </div>
      <Switch checked={checked} onCheckedChange={onCheckedChange} disabled={disabled} label={typeof label === "string" ? label : undefined} />
    </div>
  );
}

export type Choice<T extends string> = { value: T; title: ReactNode; description?: ReactNode };

// A set of cards of which one is chosen.
export function ChoiceCards<T extends string>({ value, choices, onChange, name }: { value: T; choices: Choice<T>[]; onChange(v: T): void; name?: string }) {
  return (
    <RadioGroup.Root value={value} onValueChange={(v) => onChange(v as T)} name={name} className="grid gap-2 sm:grid-cols-2">
      {choices.map((c) => (
        <RadioGroup.Item
          key={c.value}
          value={c.value}
          className="flex flex-col items-start gap-0.5 rounded-md border p-3 text-left outline-none hover:bg-accent/50 focus-visible:ring-2 focus-visible:ring-ring/40 data-[state=checked]:border-primary data-[state=checked]:bg-accent"
        >
          <span className="text-sm font-medium">{c.title}</span>
          {c.description !== undefined && <span className="text-xs text-muted-foreground">{c.description}</span>}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}
